/*
 * Builds Error values and the text of system failures. `wrap` links another Error through a shared
 * pointer to a const Error, while `with_cause_text` keeps only a plain text at the bottom of the
 * chain. `is` and `chain_text` walk that chain from the outer error inward. `os_error_text` turns
 * an errno or std::error_code into "description (os error N)", with Vietnamese words first for the
 * causes a user can act on.
 */
#include "platform/error.hpp"

#include <cerrno>

#include <cstring>

namespace brimvale {

Error Error::wrap(std::string message, Error cause, ErrorKind kind) {
  Error e(std::move(message), kind);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::with_cause_text(std::string message, std::string cause_text, ErrorKind kind) {
  Error e(std::move(message), kind);
  e.cause_text_ = std::move(cause_text);
  return e;
}

Error cancelled_error() { return Error("Đã huỷ"); }

bool Error::is(ErrorKind k) const {
  // The walk starts at this error itself, so a plain `wrap` around a fatal cause still counts as
  // fatal.
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == k) return true;
  }
  return false;
}

std::string Error::chain_text() const {
  std::string out = message_;
  for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) {
    out += ": ";
    out += e->message_;
    // A cause text can only sit on the innermost error, so `wrap("A", with_cause_text("B", "disk
    // full"))` gives "A: B: disk full".
    if (!e->cause_ && !e->cause_text_.empty()) {
      out += ": ";
      out += e->cause_text_;
    }
  }
  // This error's own cause text is used only when it has no Error cause.
  if (!cause_ && !cause_text_.empty()) {
    out += ": ";
    out += cause_text_;
  }
  return out;
}

namespace {

// The causes a user most often meets, and can do something about, in words
// they read; the system's own text follows for whoever needs to look it up.
const char* users_words(int errno_value) {
  switch (errno_value) {
    case ENOSPC: return "Ổ đĩa đã hết chỗ trống";
    case EDQUOT: return "Đã dùng hết dung lượng được cấp";
    case EROFS: return "Ổ đĩa chỉ cho đọc";
    case EACCES:
    case EPERM: return "Không có quyền";
    case ENAMETOOLONG: return "Tên tệp quá dài";
    default: return nullptr;
  }
}

}  // namespace

std::string os_error_text(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* s = ::strerror_r(errno_value, buf, sizeof buf);
  if (const char* words = users_words(errno_value)) {
    return fmt::format("{} — {} (os error {})", words, s, errno_value);
  }
  return fmt::format("{} (os error {})", s, errno_value);
}

std::string os_error_text(const std::error_code& ec) {
  // Only these two categories carry errno values; any other category's message is returned as is,
  // without the "(os error N)" suffix.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

Error action_error(std::string_view action, std::string_view what, std::string_view cause_text) {
  // The cause text is part of the shown message and is also kept on its own as `cause_text`.
  return Error::with_cause_text(fmt::format("{} {}: {}", action, what, cause_text),
                                std::string(cause_text));
}

}  // namespace brimvale
