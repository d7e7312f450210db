// A GoogleClient of account "acc1" aimed at a fresh FakeGoogle (both bases),
// made the way the program makes its clients (google_client_new), whose token
// broker hands out "tok-1" (a forced fetch "tok-2"; both are accepted) and
// notes every ask, and whose waits run on an auto-advancing FakeClock, so
// retries cost no real time and `clock.sleeps()` shows them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/google/client.hpp"
#include "platform/net/http_client.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/fakes/google_server.hpp"

namespace brimvale::test {

// The request the permission calls list a file's permissions with.
inline constexpr const char* kPermissionListing =
    "GET /drive/v3/files/F1/permissions?fields=nextPageToken,permissions(id,type,role,emailAddress,displayName,"
    "domain,deleted)&pageSize=100&supportsAllDrives=true";

class GoogleClientFixture : public ::testing::Test {
 protected:
  GoogleClientFixture() {
    fake.accept_token("tok-1");
    fake.accept_token("tok-2");
    clock.set_auto_advance(true);
    auto http = HttpClient::create();
    EXPECT_TRUE(http.has_value());
    auto services = std::make_shared<GoogleServices>(GoogleServices{
        .http = *http,
        .token = [this](const std::string& k, bool force, const CancelToken&) -> Result<std::string> {
          std::lock_guard lock(token_mu_);
          token_asks_.push_back({k, force});
          if (token_error_) return fail(*token_error_);
          return std::string(force ? "tok-2" : "tok-1");
        },
        .clock = &clock,
        .bases = {.drive = fake.base(), .photos = fake.base()},
    });
    client = google_client_new(std::move(services), "acc1");
  }

  // One ask of the token broker: the account and whether the cache was skipped.
  struct TokenAsk {
    std::string k;
    bool force = false;
    bool operator==(const TokenAsk&) const = default;
  };
  std::vector<TokenAsk> token_asks() {
    std::lock_guard lock(token_mu_);
    return token_asks_;
  }
  // Whether each ask skipped the cache, in order.
  std::vector<bool> forced() {
    std::vector<bool> out;
    for (const TokenAsk& a : token_asks()) out.push_back(a.force);
    return out;
  }
  // Makes every token ask fail with `e` from now on (none: succeed again).
  void set_token_error(std::optional<Error> e) {
    std::lock_guard lock(token_mu_);
    token_error_ = std::move(e);
  }

  // "METHOD target" of every request the fake logged, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.log()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Raw targets of the requests whose method matches (or "*") and whose raw
  // path matches `glob`, in order.
  std::vector<std::string> raw_targets(std::string_view method = "*", std::string_view glob = "*") const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests(method, glob)) out.push_back(r.target);
    return out;
  }

  fakes::FakeGoogle fake;
  FakeClock clock;
  GoogleClient client;

 private:
  // The broker is asked on whichever thread sends.
  std::mutex token_mu_;
  std::vector<TokenAsk> token_asks_;
  std::optional<Error> token_error_;
};

}  // namespace brimvale::test
