// The open dialog's stand-in variable, the dialog kinds, and the dialog's answer.
#include "app/local/pick.hpp"

#include <gtest/gtest.h>

#include "tests/support/recording_host.hpp"

namespace brimvale {
namespace {

using Paths = std::vector<std::string>;

TEST(TestPick, ValueSplitAtEveryBarKeepingEmptyPieces) {
  const std::pair<std::string, Paths> cases[] = {
      {"/a|/b", {"/a", "/b"}},
      {"a|b|", {"a", "b", ""}},
      {"", {""}},
      {"|", {"", ""}},
      {" /x y |C:\\a", {" /x y ", "C:\\a"}},
      {"/\xE1\xBA\xA2nh", {"/\xE1\xBA\xA2nh"}},
  };
  for (const auto& [value, want] : cases) {
    auto got = test_pick_answer(value);
    ASSERT_TRUE(got) << value;
    EXPECT_EQ(*got, want) << value;
  }
  EXPECT_FALSE(test_pick_answer(std::nullopt));
  EXPECT_FALSE(test_pick_answer(std::string("/a|\xFF")));  // not text: the dialog is shown
}

TEST(PickKind, OnlyExactFoldersAndFilesChooseSeveral) {
  EXPECT_EQ(pick_kind("folders"), PickKind::folders);
  EXPECT_EQ(pick_kind("files"), PickKind::files);
  for (const char* k : {"folder", "Folders", "FILES", "", "files "}) EXPECT_EQ(pick_kind(k), PickKind::one_folder) << k;
}

TEST(PickDialog, AnswersTheDialogsPathsAsText) {
  test::RecordingHost host;
  host.set_pick_answer({"/b", "", "/a\xFF"});
  EXPECT_EQ(run_pick_dialog(host, PickKind::folders, "Chọn thư mục"), (Paths{"/b", "/a\xEF\xBF\xBD"}));
  host.set_pick_answer({});  // cancelled
  EXPECT_EQ(run_pick_dialog(host, PickKind::one_folder, ""), Paths{});
  EXPECT_EQ(host.picks(), (std::vector<std::pair<PickKind, std::string>>{
                            {PickKind::folders, "Chọn thư mục"}, {PickKind::one_folder, ""}}));
}

}  // namespace
}  // namespace brimvale
