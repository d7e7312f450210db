// A Google client wired to an in-process FakeGoogle, for tests of the Drive
// calls: the fake accepts the one token the client's broker hands out, and
// retry waits run on an auto-advancing FakeClock (so back-off costs nothing).
//
// Build one per test; the client may be copied to any number of threads.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/google/client.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/fakes/google_server.hpp"

namespace brimvale::test {

class FakeDrive {
 public:
  FakeDrive();

  fakes::FakeGoogle fake;
  FakeClock clock;
  GoogleClient client;

  // Token requests the client has made so far.
  int token_requests() const { return tokens_->load(); }
  // Raw targets ("/drive/v3/files?q=…") of the requests that arrived, in order;
  // `method` "*" for all.
  std::vector<std::string> targets(std::string_view method = "*", std::string_view glob = "*") const;

 private:
  std::shared_ptr<std::atomic<int>> tokens_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace brimvale::test
