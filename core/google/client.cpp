#include "core/google/client.hpp"

#include <cstdlib>

#include "core/google/error_text.hpp"
#include "core/km/account_client.hpp"

namespace brimvale {

namespace {

// The variable's value as given, or `fallback` when it is unset or is not
// valid UTF-8.
std::string base_from_env(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::string(fallback);
  std::string value(v);
  if (utf8_lossy(value) != value) return std::string(fallback);
  return value;
}

}  // namespace

GoogleClient google_client_new(std::shared_ptr<const GoogleServices> shared, std::string_view k) {
  GoogleClient c;
  c.k = std::string(k);
  c.drive_base = base_from_env("BRIMVALE_DRIVE_BASE", kDefaultDriveBase);
  c.photos_base = base_from_env("BRIMVALE_PHOTOS_BASE", kDefaultPhotosBase);
  c.shared = std::move(shared);
  return c;
}

std::shared_ptr<const GoogleServices> google_services(std::shared_ptr<AccountClient> account,
                                                      Clock& clock) {
  HttpClient http = account->http();
  return std::make_shared<const GoogleServices>(GoogleServices{
      .http = std::move(http),
      .token = [account = std::move(account)](const std::string& k, bool force,
                                              const CancelToken& cancel) {
        return account->google_token(k, force, cancel);
      },
      .clock = &clock,
  });
}

GoogleClient google_client_new(std::shared_ptr<AccountClient> account, std::string_view k,
                               Clock& clock) {
  return google_client_new(google_services(std::move(account), clock), k);
}

}  // namespace brimvale
