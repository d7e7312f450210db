// Reply: the one-shot answer channel of one command call from the page.
//
// A Reply is move-only and must be answered exactly once, with a JSON value or
// an error text. If it is destroyed unanswered (a body forgot, or threw before
// answering), it answers with an error itself, so the page's promise never
// hangs. Later answers after the first are ignored.
//
// Threads: a Reply may be answered on any thread; the function it wraps is
// responsible for getting the answer to the page's thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace brimvale {

using ReplyValue = std::expected<nlohmann::ordered_json, std::string>;

class Reply {
 public:
  using Fn = std::function<void(ReplyValue)>;

  Reply() = default;
  explicit Reply(Fn fn) : fn_(std::move(fn)) {}
  Reply(Reply&& o) noexcept : fn_(std::move(o.fn_)) { o.fn_ = nullptr; }
  Reply& operator=(Reply&& o) noexcept {
    if (this != &o) {
      drop();
      fn_ = std::move(o.fn_);
      o.fn_ = nullptr;
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void ok(nlohmann::ordered_json value) { send(ReplyValue(std::move(value))); }
  void err(std::string text) { send(std::unexpected(std::move(text))); }
  void send(ReplyValue v) {
    if (!fn_) return;
    Fn fn = std::move(fn_);
    fn_ = nullptr;
    fn(std::move(v));
  }

  // The text sent when a reply is dropped unanswered.
  static constexpr const char* dropped_text = "Lệnh đã kết thúc mà không trả lời.";

 private:
  void drop() {
    if (fn_) err(dropped_text);
  }
  Fn fn_;
};

}  // namespace brimvale
