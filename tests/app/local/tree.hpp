// Tree: a scratch folder the local-machine tests build their fixtures in, with
// short helpers for the files and folders they need.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace brimvale::test {

class Tree {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }
  // root/rel as a text path.
  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }
  // A file of `size` bytes at root/rel, parents created.
  std::string file(const std::string& rel, std::size_t size = 0) const {
    return dir_.write(rel, std::string(size, 'x')).string();
  }
  std::string folder(const std::string& rel) const {
    std::filesystem::create_directories(dir_ / rel);
    return at(rel);
  }

 private:
  TempDir dir_;
};

}  // namespace brimvale::test
