// The fake's download routes, as Drive v3 documents them:
//   files.get with alt=media   the stored bytes; one "Range: bytes=a-b" range
//                              answers 206 with Content-Range, an unsatisfiable
//                              one 416; Google-native files answer 403
//                              fileNotDownloadable;
//   files.export               Google-native documents in one of the formats
//                              Drive offers for their kind (the stored bytes
//                              stand for the export); other files answer 403
//                              fileNotExportable, other formats 400.
// A file whose meta holds the fake-only key "x-generated-size" serves that many
// bytes of a fixed pattern without storing them (throughput runs). The fault
// script applies to these routes as to every other.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <httplib.h>

#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {

namespace {

using nlohmann::json;

constexpr std::string_view kGooglePrefix = "application/vnd.google-apps.";
constexpr std::size_t kPatternSize = 1 << 20;

// The bytes of generated content: byte i is pattern()[i % kPatternSize].
const std::string& pattern() {
  static const std::string p = [] {
    std::string s(kPatternSize, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x & 0xFF);
    }
    return s;
  }();
  return p;
}

// The formats Drive offers per Google-native kind (about.exportFormats).
const std::set<std::string>* export_formats(const std::string& mime) {
  static const std::map<std::string, std::set<std::string>> formats = {
      {"application/vnd.google-apps.document",
       {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/pdf",
        "text/plain", "application/rtf", "application/vnd.oasis.opendocument.text", "text/html",
        "application/epub+zip", "application/zip"}},
      {"application/vnd.google-apps.spreadsheet",
       {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "application/pdf",
        "text/csv", "text/tab-separated-values", "application/x-vnd.oasis.opendocument.spreadsheet",
        "application/zip"}},
      {"application/vnd.google-apps.presentation",
       {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "application/pdf",
        "text/plain", "application/vnd.oasis.opendocument.presentation"}},
      {"application/vnd.google-apps.drawing", {"image/png", "image/jpeg", "image/svg+xml", "application/pdf"}},
  };
  auto it = formats.find(mime);
  return it == formats.end() ? nullptr : &it->second;
}


struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// One "bytes=a-b" / "bytes=a-" / "bytes=-n" range against `size`: nothing when
// the header is absent or holds several ranges (the whole content is sent),
// a range, or `unsatisfiable`.
std::optional<ByteRange> byte_range(const std::string& header, std::uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header.starts_with("bytes=") || header.find(',') != std::string::npos) return std::nullopt;
  const std::string range = header.substr(6);
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string a = range.substr(0, dash), b = range.substr(dash + 1);
  auto number = [](const std::string& s, std::uint64_t& out) {
    if (s.empty() || s.size() > 19 || !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return false;
    out = std::stoull(s);
    return true;
  };
  ByteRange r;
  if (a.empty()) {  // the last n bytes
    std::uint64_t n = 0;
    if (!number(b, n)) return std::nullopt;
    if (n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    r.first = n >= size ? 0 : size - n;
    r.last = size - 1;
    return r;
  }
  if (!number(a, r.first)) return std::nullopt;
  if (b.empty()) {
    r.last = size == 0 ? 0 : size - 1;
  } else if (!number(b, r.last) || r.last < r.first) {
    return std::nullopt;
  }
  if (r.first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  r.last = std::min(r.last, size - 1);
  return r;
}

// Answers with `content` (or `generated` pattern bytes when it is set), whole
// or the one range the request asks for.
void send_bytes(FakeGoogle::Call& c, std::shared_ptr<const std::string> content,
                std::optional<std::uint64_t> generated, const std::string& type) {
  // cpp-httplib would cut the body to the request's ranges by itself (on error
  // replies too); this route answers ranges as Drive does instead.
  const_cast<httplib::Request&>(c.req).ranges.clear();
  const std::uint64_t size = generated ? *generated : content->size();
  bool unsatisfiable = false;
  const auto range = byte_range(c.req.get_header_value("Range"), size, unsatisfiable);
  if (unsatisfiable) {
    c.res.status = 416;
    c.res.set_header("Content-Range", fmt::format("bytes */{}", size));
    c.res.set_content(google_error_body(416, "Request range not satisfiable", "requestedRangeNotSatisfiable"),
                      "application/json; charset=UTF-8");
    return;
  }
  std::uint64_t first = 0, length = size;
  if (range) {
    first = range->first;
    length = range->last - range->first + 1;
    c.res.status = 206;
    c.res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->last, size));
  } else {
    c.res.status = 200;
  }
  if (!generated) {
    c.res.set_content(content->substr(first, length), type);
    return;
  }
  c.res.set_content_provider(
      length, type, [first](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
        const std::string& p = pattern();
        const std::uint64_t at = first + offset;
        const std::size_t in_pattern = static_cast<std::size_t>(at % kPatternSize);
        const std::size_t n = std::min(want, kPatternSize - in_pattern);
        return sink.write(p.data() + in_pattern, n);
      });
}

std::optional<std::uint64_t> generated_size(const DriveFile& f) {
  auto it = f.meta.find("x-generated-size");
  // Any whole number that is not negative (a plain int literal reads as signed).
  if (it == f.meta.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

std::string generated_content(std::uint64_t size) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    out.append(pattern(), 0, std::min<std::uint64_t>(kPatternSize, size - out.size()));
  }
  return out;
}

void FakeGoogle::install_download_routes() {
  // files.get?alt=media; metadata reads pass on to the Drive routes.
  route("GET", "/drive/v3/files/{fileId}", [](Call& c) {
    if (c.query("alt").value_or("json") != "media") return c.pass();
    const std::string id = real_id(c.param("fileId"));
    auto it = c.fake.files_.find(id);
    if (it == c.fake.files_.end()) return c.file_not_found(c.param("fileId"));
    const DriveFile& f = it->second;
    const std::string mime = f.meta.value("mimeType", "");
    if (mime.starts_with(kGooglePrefix)) {
      return c.error(403, "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                     "fileNotDownloadable");
    }
    send_bytes(c, std::make_shared<const std::string>(f.content), generated_size(f), mime);
  });

  // files.export.
  route("GET", "/drive/v3/files/{fileId}/export", [](Call& c) {
    const std::string id = real_id(c.param("fileId"));
    auto it = c.fake.files_.find(id);
    if (it == c.fake.files_.end()) return c.file_not_found(c.param("fileId"));
    const std::string want = c.query("mimeType").value_or("");
    if (want.empty()) return c.error(400, "Required parameter: mimeType", "required");
    const DriveFile& f = it->second;
    const std::set<std::string>* formats = export_formats(f.meta.value("mimeType", ""));
    if (formats == nullptr) {
      return c.error(403, "Export only supports Docs Editors files.", "fileNotExportable");
    }
    if (!formats->contains(want)) {
      return c.error(400, "The requested conversion is not supported.", "badRequest");
    }
    send_bytes(c, std::make_shared<const std::string>(f.content), generated_size(f), want);
  });
}

}  // namespace brimvale::fakes
