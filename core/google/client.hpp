// GoogleClient: one Google account of the signed-in user, with the base
// addresses of Drive API v3 and the Photos Library API.
//
// A client is a plain value, cheap to copy: copies are handed to workers and
// share `shared`, the process-wide services every request goes through (the
// one HTTP client, the access-token broker, the clock the retry waits use,
// the base addresses). App builds the services once at start-up and every
// command, job and sync run makes its clients from them. Clients are
// read-only after construction, so any number of threads may use copies of
// one client at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/net/http_client.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {

class AccountClient;

// Where requests go when the environment names no other base.
inline constexpr std::string_view kDefaultDriveBase = "https://www.googleapis.com";
inline constexpr std::string_view kDefaultPhotosBase = "https://photoslibrary.googleapis.com";

// Scheme and host of each API, no trailing "/" (used as given).
struct GoogleBases {
  std::string drive{kDefaultDriveBase};
  std::string photos{kDefaultPhotosBase};
};

// The bases named by BRIMVALE_DRIVE_BASE and BRIMVALE_PHOTOS_BASE, used
// verbatim (an empty value gives an empty base); a variable that is unset or
// not valid UTF-8 gives Google's own host. Start-up reads them once.
GoogleBases google_bases_from_env(const std::function<std::optional<std::string>(const char* name)>& getenv);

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
  // Where the clients made from these services send their requests.
  GoogleBases bases;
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

// A client for account `k` on `shared`, aimed at its bases. Never fails.
GoogleClient google_client_new(std::shared_ptr<const GoogleServices> shared, std::string_view k);

// The services on the process's HTTP client and its account client's token
// broker (`google_token`, with its cache), sending to `bases` and waiting on
// `clock`. App builds them once and hands them to every client.
std::shared_ptr<const GoogleServices> google_services(HttpClient http, std::shared_ptr<AccountClient> account,
                                                      GoogleBases bases, Clock& clock = Clock::system());

}  // namespace brimvale
