// CancelToken: a cancellation flag shared by a task and everything it starts.
//
// A token fires once and never resets. Copies share one state. A child token
// fires when its parent fires (or when cancelled itself) and never fires the
// parent. Every blocking wait in the program takes a token, so cancelling a
// task makes each of its waits return at once with "cancelled".
//
// Thread-safe: any thread may cancel, test or wait on a token.
#pragma once

#include <memory>
#include <stop_token>

namespace brimvale {

class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool cancelled() const;
  // The std::stop_token view, for condition_variable_any and stop_callback.
  std::stop_token stop_token() const;
  // A token that fires when this one does, and can be cancelled on its own.
  CancelToken child() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brimvale
