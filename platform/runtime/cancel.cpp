/*
 * Backs CancelToken with a shared std::stop_source. child() registers a stop_callback on this
 * token that requests a stop on the new token's source.
 */
#include "platform/runtime/cancel.hpp"

#include <functional>
#include <optional>

namespace brimvale {

struct CancelToken::State {
  std::stop_source source;
  // Links this state to its parent's; destroyed with the child.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const { state_->source.request_stop(); }

bool CancelToken::cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancelToken::stop_token() const { return state_->source.get_token(); }

CancelToken CancelToken::child() const {
  CancelToken c;
  // The callback captures a copy of the source, not the token, so it keeps no owning reference to
  // its own State.
  std::stop_source child_source = c.state_->source;
  c.state_->parent_link.emplace(state_->source.get_token(),
                                std::function<void()>([child_source]() mutable {
                                  child_source.request_stop();
                                }));
  return c;
}

}  // namespace brimvale
