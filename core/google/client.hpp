// GoogleClient: one Google account of the signed-in user, with the base
// addresses of Drive API v3 and the Photos Library API.
//
// A client is a plain value, cheap to copy: copies are handed to workers and
// share `shared`, the process-wide services every request goes through (the
// one HTTP client, the access-token broker, the clock the retry waits use).
// Clients are read-only after construction, so any number of threads may use
// copies of one client at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/net/http_client.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {

class AccountClient;

// What the request routine takes from the process. Built once at start-up (or
// by a test) and shared by every client.
struct GoogleServices {
  // The process's one HTTP client.
  HttpClient http;
  // The access token of account `k`; `force` skips any cached token. A failure
  // (AuthLost included) ends the Google call with that error as it stands.
  std::function<Result<std::string>(const std::string& k, bool force, const CancelToken& cancel)> token;
  // Time source of the waits between attempts; never null.
  Clock* clock = &Clock::system();
};

struct GoogleClient {
  // Key of the Google account at the account server.
  std::string k;
  // Scheme and host of Drive API v3, no trailing "/" (used as given).
  std::string drive_base;
  // Scheme and host of the Photos Library API, same form.
  std::string photos_base;
  std::shared_ptr<const GoogleServices> shared;
};

// Where requests go when the environment names no other base.
inline constexpr std::string_view kDefaultDriveBase = "https://www.googleapis.com";
inline constexpr std::string_view kDefaultPhotosBase = "https://photoslibrary.googleapis.com";

// A client for account `k`. The bases come from BRIMVALE_DRIVE_BASE and
// BRIMVALE_PHOTOS_BASE, read at every call and used verbatim (an empty value
// gives an empty base); unset or not valid UTF-8 gives Google's own hosts.
// Never fails.
GoogleClient google_client_new(std::shared_ptr<const GoogleServices> shared, std::string_view k);

// The services on the process's account client: its HTTP client, its token
// broker (`google_token`, with its cache), and `clock` for the waits. Build it
// once and hand it to every client.
std::shared_ptr<const GoogleServices> google_services(std::shared_ptr<AccountClient> account,
                                                      Clock& clock = Clock::system());

// A client for account `k` straight from the account client (waits on `clock`).
GoogleClient google_client_new(std::shared_ptr<AccountClient> account, std::string_view k,
                               Clock& clock = Clock::system());

}  // namespace brimvale
