#include "core/pack/out_file.hpp"

#include <gtest/gtest.h>

#include "tests/core/pack/pack_fixture.hpp"

namespace brimvale {
namespace {

using pack_test::PackTest;

using OutFileTest = PackTest;

// A patch may land on disk, in the buffer, or across the two.
TEST_F(OutFileTest, PatchesWhereverTheBytesAre) {
  auto f = OutFile::create(path("o.bin"), 16);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->write("abcdefghijklmnopqrstuvwxyz", 26), 0);  // 16 flushed, 10 buffered
  EXPECT_EQ(f->position(), 26u);
  ASSERT_EQ(f->patch(0, "AB", 2), 0);       // on disk
  ASSERT_EQ(f->patch(14, "OPQR", 4), 0);    // across
  ASSERT_EQ(f->patch(24, "YZ", 2), 0);      // in the buffer
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(read_all(path("o.bin")), "ABcdefghijklmnOPQRstuvwxYZ");
}

TEST_F(OutFileTest, SkipLeavesRoomAtTheStart) {
  auto f = OutFile::create(path("s.bin"), 8);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->skip_to(4), 0);
  ASSERT_EQ(f->write("0123456789", 10), 0);
  ASSERT_EQ(f->patch(0, "HEAD", 4), 0);
  EXPECT_EQ(f->position(), 14u);
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(read_all(path("s.bin")), "HEAD0123456789");
}

}  // namespace
}  // namespace brimvale
