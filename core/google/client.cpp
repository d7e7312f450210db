#include "core/google/client.hpp"

#include <cstdlib>

#include "core/google/error_text.hpp"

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

}  // namespace brimvale
