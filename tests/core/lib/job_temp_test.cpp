/*
 * Checks that JobTempFolder::make creates a folder named from the prefix and the two numbers
 * (d7-42) with mode 0700. When the object holding it is destroyed, the folder and everything below
 * it are removed, and the moved-from object reports an empty path.
 */
#include "core/lib/job_temp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

TEST(JobTempFolder, IsPrivateAndGoesWithAllItHoldsOnEveryWayOut) {
  test::TempDir dir;
  fs::path made;
  {
    auto t = JobTempFolder::make(dir.path(), "d", 7, 42);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    made = t->path();
    EXPECT_EQ(made, dir.path() / "d7-42");
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    dir.write("d7-42/sub/x.bin", "x");
    JobTempFolder moved = std::move(*t);
    EXPECT_TRUE(t->path().empty());
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace brimvale
