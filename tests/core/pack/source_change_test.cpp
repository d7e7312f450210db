// A source that is not what the listing said (it shrank or grew after it was
// listed, or while it was read) fails its archive with
// "Tệp {path} thay đổi trong lúc nén" in every writer, at every level and
// thread count, rather than becoming an entry of no version of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/pack/write_7z.hpp"
#include "core/pack/write_zip.hpp"
#include "platform/runtime/blocking.hpp"
#include "tests/core/pack/pack_fixture.hpp"

namespace brimvale {
namespace {

using pack_test::PackTest;

class SourceChange : public PackTest {
 protected:
  Result<void> pack(const std::string& fmt, const std::vector<LocalFile>& files, std::uint32_t level, unsigned threads) {
    const std::string out = path("out." + fmt);
    return run_blocking("pack", [&] {
      return fmt == "7z" ? write_7z(files, out, level, cancel_, done_, threads)
                         : write_zip(files, out, level, cancel_, done_, threads);
    });
  }
  CancelToken cancel_;
  std::atomic<std::uint64_t> done_{0};
};

TEST_F(SourceChange, ASourceThatIsNotItsListedSizeFailsEveryWriter) {
  struct Case {
    const char* fmt;
    std::uint32_t level;
    unsigned threads;
  };
  // Sizes that cross the writers' cuts: ZIP's 16 MiB ahead entries and 7z's
  // 32 MiB blocks.
  const std::uint64_t sizes[][2] = {
      {3u << 20, 1u << 20},    // shrank
      {1u << 20, 3u << 20},    // grew
      {40u << 20, 20u << 20},  // shrank into the first of two 7z blocks
      {20u << 20, 40u << 20},  // grew past the one ahead ZIP entry
  };
  for (const Case c : {Case{"zip", 0, 1}, Case{"zip", 6, 1}, Case{"zip", 6, 4}, Case{"7z", 0, 1},
                       Case{"7z", 1, 1}, Case{"7z", 1, 4}}) {
    for (const auto& [listed, real] : sizes) {
      SCOPED_TRACE(testing::Message() << c.fmt << " level " << c.level << " threads " << c.threads << " listed "
                                      << listed << " real " << real);
      LocalFile before = make("a.txt", "before");
      LocalFile f = make("changed.txt", text_of(static_cast<std::size_t>(real)));
      f.size = listed;
      LocalFile after = make("z.txt", "after");
      auto r = pack(c.fmt, {before, f, after}, c.level, c.threads);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "Tệp " + f.path.string() + " thay đổi trong lúc nén");
    }
  }
}

TEST_F(SourceChange, AnUnchangedSourceOfExactlyItsListedSizePacks) {
  for (const char* fmt : {"zip", "7z"}) {
    for (std::uint32_t level : {0u, 1u}) {
      auto r = pack(fmt, {make("a.txt", text_of(40u << 20)), make("e.txt", "")}, level, 4);
      EXPECT_TRUE(r.has_value()) << fmt << " " << level << ": " << r.error().text();
    }
  }
}

}  // namespace
}  // namespace brimvale
