// Tree: a scratch folder the local-machine tests build their fixtures in.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace brimvale::test {

class Tree {
 public:
  Tree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimvale-local-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    root_ = tmpl;
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // root/rel as a text path.
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  // A file of `size` bytes at root/rel, parents created.
  std::string file(const std::string& rel, std::size_t size = 0) const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p.string();
  }
  std::string folder(const std::string& rel) const {
    std::filesystem::create_directories(root_ / rel);
    return at(rel);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace brimvale::test
