/*
 * Checks split_file, which cuts a file into numbered parts named after it and counts the copied
 * bytes into a shared counter while watching a cancel token. Each test runs the split through
 * run_blocking with the fixture's counter and token. A split that succeeds gives parts marked temp
 * and removes the input. A file that fits in one part comes back as itself, untouched. A cancel, a
 * source that shrinks, or a missing input ends with an error and leaves the input where it was.
 */
#include "core/pack/split.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime/blocking.hpp"
#include "tests/core/pack/pack_fixture.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using pack_test::PackTest;

class Split : public PackTest {
 protected:
  // done_ and cancel_ belong to the fixture, so several splits in one test add to the same counter
  // and see the same cancel.
  Result<std::vector<SplitPart>> split(const std::string& p, std::uint64_t part) {
    return run_blocking("split", [&] { return split_file(p, part, done_, cancel_); });
  }
  CancelToken cancel_;
  std::atomic<std::uint64_t> done_{0};
};

TEST_F(Split, TenMebibytesIntoFourGivesThreeParts) {
  const std::string original = random_of(10 << 20);
  const std::string p = make("x.zip", original).path;
  // 10 MiB in 4 MiB parts gives 4 MiB, 4 MiB and a last part of the 2 MiB left over.
  auto parts = split(p, 4 << 20);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  const std::uint64_t sizes[] = {4 << 20, 4 << 20, 2 << 20};
  std::string joined;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*parts)[i].path, p + ".00" + std::to_string(i + 1));
    EXPECT_TRUE((*parts)[i].temp);
    EXPECT_EQ(fs::file_size((*parts)[i].path), sizes[i]);
    joined += read_all((*parts)[i].path);
  }
  EXPECT_EQ(joined, original);
  // A successful split removes the input, and the parts joined in order are its bytes.
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(done_.load(), 10u << 20);
}

TEST_F(Split, FilesNotLargerThanOnePartComeBackUntouched) {
  struct Case {
    std::size_t size;
    std::uint64_t part;
  };
  // The cases are a size equal to the part, a part of 0, a part larger than the file, and an empty
  // file. Each one gives a single entry that is the input itself.
  for (Case c : {Case{100, 100}, Case{100, 0}, Case{100, 1000}, Case{0, 1}}) {
    const std::string p = make("f" + std::to_string(c.size) + "_" + std::to_string(c.part),
                               std::string(c.size, 'a'))
                              .path;
    auto parts = split(p, c.part);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].path, p);
    EXPECT_FALSE((*parts)[0].temp);
    EXPECT_TRUE(fs::exists(p));
    EXPECT_FALSE(fs::exists(p + ".001"));
  }
  // None of the four cases copies a byte, so the counter shared across them stays at zero.
  EXPECT_EQ(done_.load(), 0u);
}

TEST_F(Split, PartNamesHaveAtLeastThreeDigits) {
  const std::string p = make("five", "abcde").path;
  auto parts = split(p, 1);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ((*parts)[i].path, p + ".00" + std::to_string(i + 1));
    EXPECT_EQ(read_all((*parts)[i].path), std::string(1, "abcde"[i]));
  }
  // Numbers are padded to three digits, and from 1000 on they take as many digits as they need.
  EXPECT_EQ(split_part_name("x.zip", 1), "x.zip.001");
  EXPECT_EQ(split_part_name("x.zip", 999), "x.zip.999");
  EXPECT_EQ(split_part_name("x.zip", 1000), "x.zip.1000");

  const std::string q = make("thousand", std::string(1000, 'q')).path;
  parts = split(q, 1);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1000u);
  EXPECT_EQ(parts->back().path, q + ".1000");
  EXPECT_EQ((*parts)[998].path, q + ".999");
}

TEST_F(Split, CancelKeepsTheInputAndThePartsSoFar) {
  const std::string p = make("c.bin", "0123456789").path;
  // With the token already cancelled, the first part is created and then nothing is copied into
  // it.
  cancel_.cancel();
  auto parts = split(p, 4);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().text(), "Đã huỷ");
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p + ".001"), 0u);  // created, nothing copied
  EXPECT_FALSE(fs::exists(p + ".002"));
}

TEST_F(Split, CancelInALaterPart) {
  // 64 MiB in 256 KiB parts is 256 parts. The test waits until more than one part's worth has been
  // counted, so the cancel lands after the first part is complete.
  const std::string p = make("big.bin", std::string(64 << 20, 'b')).path;
  Result<std::vector<SplitPart>> parts;
  std::thread t([&] { parts = split(p, 256 << 10); });
  ASSERT_TRUE(test::wait_for([&] { return done_.load() > (256u << 10); }));
  cancel_.cancel();
  t.join();
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().text(), "Đã huỷ");
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p + ".001"), 256u << 10);
  EXPECT_TRUE(fs::exists(p + ".002"));
}

TEST_F(Split, FileThatShrinksWhileSplitting) {
  const std::string p = make("shrink.bin", std::string(128 << 20, 's')).path;
  Result<std::vector<SplitPart>> parts;
  std::thread t([&] { parts = split(p, 1 << 20); });
  ASSERT_TRUE(test::wait_for([&] { return done_.load() > 0; }));
  // The split copies 1 MiB parts out of 128 MiB; cutting the file to 2 MiB mid-run leaves it short
  // of what the split expects to read.
  fs::resize_file(p, 2 << 20);
  t.join();
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().text(), "Tệp bị cắt ngắn khi chia");
  EXPECT_TRUE(fs::exists(p));
}

TEST_F(Split, MissingInputGivesTheSystemText) {
  auto parts = split(path("nothing"), 4);
  ASSERT_FALSE(parts);
  // The error text is the operating system's message, with its error number.
  EXPECT_EQ(parts.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brimvale
