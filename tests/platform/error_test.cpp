/*
 * Tests the Error type and the OS error text helpers. An Error keeps an outermost message with a
 * chain of causes: text gives the outer message only, chain_text joins them all with ": ", and
 * kind checks such as is_fatal search the whole chain. os_error_text turns an errno value or a
 * std::error_code into the system's message with the code in decimal. For the common disk and
 * permission errors it puts a Vietnamese phrase and a dash in front.
 */
#include "platform/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include <system_error>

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
  // The fatal kind sits two wraps deep and is still found, while the other kind stays false.
  EXPECT_TRUE(wrapped.is_fatal());
  EXPECT_FALSE(wrapped.is_auth_lost());
  EXPECT_TRUE(Error::wrap("z", Error::auth_lost("AUTH")).is_auth_lost());
  EXPECT_FALSE(Error("plain").is_fatal());
}

TEST(Error, OsErrorTextHasTheCodeInDecimal) {
  // The plain int and the error_code forms give the same text.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

TEST(Error, TheCausesUsersMeetMostAreSaidInVietnameseBeforeTheSystemsText) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {ENOSPC, "Ổ đĩa đã hết chỗ trống — No space left on device (os error 28)"},
      {EDQUOT, "Đã dùng hết dung lượng được cấp — Disk quota exceeded (os error 122)"},
      {EROFS, "Ổ đĩa chỉ cho đọc — Read-only file system (os error 30)"},
      {EACCES, "Không có quyền — Permission denied (os error 13)"},
      {EPERM, "Không có quyền — Operation not permitted (os error 1)"},
      {ENAMETOOLONG, "Tên tệp quá dài — File name too long (os error 36)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os_error_text(c.err), c.text);
    // generic_category keeps the value an errno code, so both overloads look up the same entry.
    EXPECT_EQ(os_error_text(std::error_code(c.err, std::generic_category())), c.text);
  }
}

TEST(Error, ActionFormCarriesTheCause) {
  // action_error joins the verb, object and cause into its text and keeps the cause alone for
  // cause_text.
  Error e = action_error("Không đọc được", "cfg.json", os_error_text(EACCES));
  EXPECT_EQ(e.text(), "Không đọc được cfg.json: Không có quyền — Permission denied (os error 13)");
  EXPECT_EQ(e.cause_text(), "Không có quyền — Permission denied (os error 13)");
}

}  // namespace
}  // namespace brimvale
