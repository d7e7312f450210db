// Revealing: folders are opened, files shown selected, nothing else is launched.
#include "app/local/reveal.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/recording_host.hpp"
#include "tests/app/local/tree.hpp"

namespace brimvale {
namespace {

using test::RecordingHost;
using test::Tree;

TEST(Reveal, FolderOpensItselfAndAFileIsShownInItsFolder) {
  Tree t;
  const std::string dir = t.folder("d");
  const std::string file = t.file("d/run-me.sh", 1);
  std::filesystem::create_directory_symlink(dir, t.at("dir-link"));
  RecordingHost host;
  ASSERT_TRUE(reveal_path(host, dir));
  ASSERT_TRUE(reveal_path(host, t.at("dir-link")));  // a link to a folder opens like the folder
  ASSERT_TRUE(reveal_path(host, file));
  ASSERT_TRUE(reveal_path(host, t.at("d/../d/./run-me.sh")));
  EXPECT_EQ(host.opened(), (std::vector<std::string>{dir, t.at("dir-link")}));
  EXPECT_EQ(host.shown(), (std::vector<std::string>{file, file}));
}


TEST(Reveal, FailuresNameWhatWentWrongAndShowNothing) {
  Tree t;
  std::filesystem::create_symlink(t.at("nowhere"), t.at("dangling"));
  const std::pair<std::string, std::string> cases[] = {
      {"", "cannot make an empty path absolute"},
      {t.at("missing.txt"), "path doesn't exist"},
      {t.at("dangling"), "path doesn't exist"},
      // Relative to whatever the program's current folder happens to be.
      {"x.txt", "Đường dẫn không phải đường dẫn tuyệt đối: x.txt"},
      {".", "Đường dẫn không phải đường dẫn tuyệt đối: ."},
      // The system call would stop at the NUL and show the folder.
      {t.root().string() + std::string(1, '\0') + "/x", "Đường dẫn có ký tự NUL"},
  };
  for (const auto& [path, want] : cases) {
    RecordingHost host;
    auto r = reveal_path(host, path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text(), want);
    EXPECT_TRUE(host.opened().empty() && host.shown().empty()) << path;
  }
}

TEST(Reveal, FolderThatCannotBeOpenedFailsButASelectionFailureIsQuiet) {
  Tree t;
  RecordingHost host;
  host.set_open_failure("No file manager");
  auto folder = reveal_path(host, t.folder("d"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "No file manager");
  EXPECT_TRUE(reveal_path(host, t.file("d/f", 1)));
}

}  // namespace
}  // namespace brimvale
