// A GoogleClient of account "acc1" aimed at a fresh FakeGoogle (both bases),
// whose token broker hands out "tok-1" (a forced fetch "tok-2"; both are
// accepted) and whose waits run on an auto-advancing FakeClock, so retries
// cost no real time and `clock.sleeps()` shows them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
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
        .token = [this](const std::string&, bool force, const CancelToken&) -> Result<std::string> {
          if (token_error) return fail(*token_error);
          return std::string(force ? "tok-2" : "tok-1");
        },
        .clock = &clock,
    });
    client = GoogleClient{.k = "acc1", .drive_base = fake.base(), .photos_base = fake.base(),
                          .shared = std::move(services)};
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
  // Set to make every token request fail with this error.
  std::optional<Error> token_error;
};

}  // namespace brimvale::test
