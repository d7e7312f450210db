// Fuzzes the reading of the two headers a resumable upload session trusts:
// the 308 reply's `Range` and the opening reply's `Location`. Nothing may
// crash; a Range that counts is visible ASCII and its number is the decimal
// text after its last "-"; a usable Location is visible ASCII, blank-free and
// http(s), never plain http when Drive is reached over TLS.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/google/upload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::optional<std::uint64_t> end = brimvale::range_header_end(value);
  if (end) {
    if (!brimvale::visible_ascii_header(value)) std::abort();
    std::string_view digits(value);
    if (auto dash = digits.rfind('-'); dash != std::string_view::npos) digits.remove_prefix(dash + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || n != *end) std::abort();
  }
  for (std::string_view base : {"https://www.googleapis.com", "http://127.0.0.1:8080"}) {
    if (!brimvale::usable_session_address(value, base)) continue;
    if (!brimvale::visible_ascii_header(value) || value.find_first_of(" \t") != std::string::npos) std::abort();
    const bool tls = value.size() >= 8 && (value[0] | 0x20) == 'h' && (value[4] | 0x20) == 's';
    if (base.starts_with("https://") && !tls) std::abort();
  }
  return 0;
}
