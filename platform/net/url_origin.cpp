/*
 * Parses an absolute address with libcurl's URL parser and returns its scheme, lower-cased host
 * and port, failing for anything but an http or https address that names a host.
 */
#include "platform/net/url_origin.hpp"

#include <curl/curl.h>

#include <memory>

namespace brimvale {

Result<UrlOrigin> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return fail("out of memory");
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return fail("not an absolute address");
  }
  // A part libcurl cannot give comes back empty; a string it does give is copied and then released
  // with curl_free.
  auto part = [&](CURLUPart p, unsigned flags) -> std::string {
    char* s = nullptr;
    if (curl_url_get(u.get(), p, &s, flags) != CURLUE_OK || !s) return {};
    std::string out(s);
    curl_free(s);
    return out;
  };
  UrlOrigin o;
  o.scheme = part(CURLUPART_SCHEME, 0);
  o.host = part(CURLUPART_HOST, 0);
  // Only ASCII letters are lowered.
  for (char& c : o.host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (o.scheme != "http" && o.scheme != "https") return fail("not an http or https address");
  if (o.host.empty()) return fail("the address names no host");
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  o.port = port.empty() ? 0 : std::atoi(port.c_str());
  return o;
}

}  // namespace brimvale
