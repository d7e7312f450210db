// The pure pieces of an upload: times, metadata, the multipart body, and the
// reading of the two headers a resumable session trusts.
#include <algorithm>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "core/google/upload.hpp"

namespace brimvale {

namespace {

// Lowers only the characters of `s`, so `prefix` must already be lowercase for a match; a string
// shorter than the prefix never matches.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Tab (9) and bytes 32 to 126 pass, while any other control byte, DEL (127) or byte above 127
// fails, including UTF-8. An empty value passes.
bool visible_ascii_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

std::string rfc3339_utc(std::int64_t sec, std::uint32_t nsec) {
  const auto t = static_cast<std::time_t>(sec);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nsec != 0) {
    // Shortest exact precision: 500,000,000 gives ".500", 1,500,000 fails the first test and gives
    // ".001500", and 7 gives ".000000007".
    if (nsec % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nsec / 1'000'000);
    } else if (nsec % 1'000 == 0) {
      out += fmt::format(".{:06}", nsec / 1'000);
    } else {
      out += fmt::format(".{:09}", nsec);
    }
  }
  out += "+00:00";
  return out;
}

nlohmann::json upload_metadata(std::string_view name, std::string_view parent, bool new_version,
                               const std::string& modified_time) {
  nlohmann::json meta = {{"name", std::string(name)}, {"modifiedTime", modified_time}};
  if (!new_version) meta["parents"] = nlohmann::json::array({std::string(parent)});
  return meta;
}

MultipartBody multipart_body(std::string_view metadata_json, std::string_view mime,
                             std::string_view content) {
  // A boundary that occurs in a part would end that part early on Drive's
  // side and silently cut the file; then take a longer one that occurs in
  // neither part (checked again, however unlikely a second clash is).
  std::string boundary(kMultipartBoundary);
  auto clashes = [&](const std::string& b) {
    return metadata_json.find(b) != std::string_view::npos || content.find(b) != std::string_view::npos;
  };
  // Randomness is used only on a clash. Two random_device draws are combined into a 64-bit seed,
  // and each candidate appends 16 hex digits until neither part contains it.
  if (clashes(boundary)) {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    do {
      boundary = fmt::format("{}_{:016x}", kMultipartBoundary, gen());
    } while (clashes(boundary));
  }

  std::string body;
  // The fixed header text between the boundaries comes to 83 bytes, within the 96 spare, so the
  // whole body needs one allocation.
  body.reserve(content.size() + metadata_json.size() + mime.size() + 3 * boundary.size() + 96);
  body += "--";
  body += boundary;
  body += "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
  body += metadata_json;
  body += "\r\n--";
  body += boundary;
  body += "\r\nContent-Type: ";
  body += mime;
  body += "\r\n\r\n";
  // The content goes in raw, with no transfer encoding. The closing delimiter ends in "--" with no
  // trailing CRLF.
  body += content;
  body += "\r\n--";
  body += boundary;
  body += "--";
  return {std::move(boundary), std::move(body)};
}

std::optional<std::uint64_t> range_header_end(const std::optional<std::string>& value) {
  if (!value || !visible_ascii_header(*value)) return std::nullopt;
  std::string_view text(*value);
  // Only the text after the last "-" counts. With no "-" the whole value is parsed, so "bytes=5"
  // fails on its letters.
  const std::size_t dash = text.rfind('-');
  if (dash != std::string_view::npos) text.remove_prefix(dash + 1);
  // No "-" can remain here. A remainder left empty, as in "bytes=0-" or "bytes=0-+", gives
  // nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // n*10+digit fits in 64 bits exactly when n is at most (max-digit)/10, so the check runs
    // before the multiplication; "18446744073709551616" gives nullopt.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool usable_session_address(std::string_view location, std::string_view drive_base) {
  if (location.empty() || !visible_ascii_header(location)) return false;
  // Tabs pass the visible-ASCII check but are refused here, along with spaces.
  if (location.find_first_of(" \t") != std::string_view::npos) return false;
  std::string_view rest;
  if (starts_with_ci(location, "https://")) {
    rest = location.substr(8);
  } else if (starts_with_ci(location, "http://")) {
    // Never send the bytes in the clear when Drive itself is reached over TLS.
    if (starts_with_ci(drive_base, "https://")) return false;
    rest = location.substr(7);
  } else {
    return false;
  }
  const std::size_t host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  return !authority.empty() && authority.front() != ':';
}

}  // namespace brimvale
