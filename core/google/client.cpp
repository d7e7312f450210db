#include "core/google/client.hpp"

#include "core/google/error_text.hpp"
#include "core/km/account_client.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// The variable's value as given, or `fallback` when it is unset or is not
// valid UTF-8.
std::string base_from(const std::function<std::optional<std::string>(const char*)>& getenv, const char* name,
                      std::string_view fallback) {
  std::optional<std::string> value = getenv ? getenv(name) : std::nullopt;
  if (!value || utf8_lossy(*value) != *value) return std::string(fallback);
  return std::move(*value);
}

}  // namespace

GoogleBases google_bases_from_env(const std::function<std::optional<std::string>(const char* name)>& getenv) {
  return GoogleBases{
      .drive = base_from(getenv, "BRIMVALE_DRIVE_BASE", kDefaultDriveBase),
      .photos = base_from(getenv, "BRIMVALE_PHOTOS_BASE", kDefaultPhotosBase),
  };
}

GoogleClient google_client_new(std::shared_ptr<const GoogleServices> shared, std::string_view k) {
  GoogleClient c;
  c.k = std::string(k);
  if (shared) {
    c.drive_base = shared->bases.drive;
    c.photos_base = shared->bases.photos;
  }
  c.shared = std::move(shared);
  return c;
}

std::shared_ptr<const GoogleServices> google_services(HttpClient http, std::shared_ptr<AccountClient> account,
                                                      GoogleBases bases, Clock& clock) {
  return std::make_shared<const GoogleServices>(GoogleServices{
      .http = std::move(http),
      .token = [account = std::move(account)](const std::string& k, bool force,
                                              const CancelToken& cancel) {
        return account->google_token(k, force, cancel);
      },
      .clock = &clock,
      .bases = std::move(bases),
  });
}

}  // namespace brimvale
