// Error: the one failure value of the program, and Result<T>.
//
// An Error carries a Vietnamese message meant for the user, an optional cause
// (another Error, or a plain system text such as "No such file or directory
// (os error 2)") and a kind. Only the outermost message is ever shown; the
// kind tests (`is_fatal`, `is_auth_lost`) look through the whole cause chain so
// a retry loop sees a Fatal or AuthLost however deeply it was wrapped.
//
// Errors are plain values: copyable, immutable once built, safe to hand between
// threads. No exception crosses a module boundary; code that calls a throwing
// library catches at the call and returns an Error.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace brimvale {

enum class ErrorKind {
  plain,
  // A final Google error: retrying cannot help (quota full, not found, ...).
  fatal,
  // The sign-in is gone; the page must show the sign-in card.
  auth_lost,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::plain)
      : message_(std::move(message)), kind_(kind) {}

  // "message" caused by another error.
  static Error wrap(std::string message, Error cause, ErrorKind kind = ErrorKind::plain);
  // "message" caused by a system text (kept for diagnostics, never shown).
  static Error with_cause_text(std::string message, std::string cause_text,
                               ErrorKind kind = ErrorKind::plain);
  static Error fatal(std::string message) { return Error(std::move(message), ErrorKind::fatal); }
  static Error auth_lost(std::string message) {
    return Error(std::move(message), ErrorKind::auth_lost);
  }

  // The text shown to the user: the outermost message only.
  const std::string& text() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The direct cause, or null.
  const Error* cause() const { return cause_.get(); }
  // The system text at the bottom of the chain, if one was given.
  const std::string& cause_text() const { return cause_text_; }

  // True when this error or any of its causes is of that kind.
  bool is(ErrorKind k) const;
  bool is_fatal() const { return is(ErrorKind::fatal); }
  bool is_auth_lost() const { return is(ErrorKind::auth_lost); }

  // Every message of the chain joined by ": " (for tests and diagnostics).
  std::string chain_text() const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::plain;
  std::shared_ptr<const Error> cause_;
  std::string cause_text_;
};

template <class T>
using Result = std::expected<T, Error>;

using Unexpected = std::unexpected<Error>;

// Shorthand for `return fail("...")` in functions returning Result<T>.
inline Unexpected fail(std::string message, ErrorKind kind = ErrorKind::plain) {
  return Unexpected(Error(std::move(message), kind));
}
inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }

// "Đã huỷ": what every wait, job, worker and writer answers when its
// cancellation token fired. The one place that text is written.
Error cancelled_error();
inline Unexpected fail_cancelled() { return fail(cancelled_error()); }

// "{description} (os error {code})", the form every system failure is shown in;
// a full disk, a spent quota, a read-only file system, a refused permission
// and a name too long are first said in Vietnamese:
// "Ổ đĩa đã hết chỗ trống — No space left on device (os error 28)".
std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& ec);

// fail(os_error_text(errno_value)): a failure that is the system's text alone.
inline Unexpected os_fail(int errno_value) { return fail(os_error_text(errno_value)); }

// "Không đọc được {what}: {cause}" and friends build on this: "{action} {what}: {cause}".
Error action_error(std::string_view action, std::string_view what, std::string_view cause_text);

}  // namespace brimvale
