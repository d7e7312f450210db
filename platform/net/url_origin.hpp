// url_origin: the scheme, host and port an absolute http(s) address names.
//
// Used to decide whether a redirect stays on the host a secret header was meant
// for. Hosts are lower-cased; a missing port takes the scheme's default. Pure;
// any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace brimvale {

struct UrlOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  bool operator==(const UrlOrigin&) const = default;
};

// Fails for anything but an absolute http or https address.
Result<UrlOrigin> url_origin(std::string_view url);

}  // namespace brimvale
