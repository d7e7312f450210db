#include "platform/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(Error, TextIsTheOutermostMessageOnly) {
  Error inner("Lỗi mạng: timeout");
  Error outer = Error::wrap("Không tải lên được a.txt", inner);
  EXPECT_EQ(outer.text(), "Không tải lên được a.txt");
  EXPECT_EQ(outer.chain_text(), "Không tải lên được a.txt: Lỗi mạng: timeout");
}

TEST(Error, KindTestsLookThroughCauses) {
  Error fatal = Error::fatal("Google Drive đã đầy dung lượng.");
  Error wrapped = Error::wrap("x", Error::wrap("y", fatal));
  EXPECT_TRUE(wrapped.is_fatal());
  EXPECT_FALSE(wrapped.is_auth_lost());
  EXPECT_TRUE(Error::wrap("z", Error::auth_lost("AUTH")).is_auth_lost());
  EXPECT_FALSE(Error("plain").is_fatal());
}

TEST(Error, OsErrorTextHasTheCodeInDecimal) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Error, ActionFormCarriesTheCause) {
  Error e = action_error("Không đọc được", "cfg.json", os_error_text(EACCES));
  EXPECT_EQ(e.text(), "Không đọc được cfg.json: Permission denied (os error 13)");
}

}  // namespace
}  // namespace brimvale
