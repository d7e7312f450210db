// Helpers of the self-update tests: whole-file reads and writes by absolute path.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brimvale::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace brimvale::test
