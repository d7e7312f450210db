/*
 * Looks up packed page files by key and serves them. serve_page_file finds the entry, falling back
 * to /index.html. It decompresses the entry with brotli_decode against the recorded plain size. It
 * then adds a content type from page_content_type and, for HTML, the security policy header.
 */
#include "platform/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace brimvale {

// Linear scan with byte-exact keys, so "/App.js" or "/app.js?x" find nothing.
const PageFile* find_page_file(std::string_view key) {
  for (const PageFile& f : page_files()) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::string_view page_content_type(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
  };
  // The first matching suffix wins. "/x.json" matches only ".json", because ".js" is not a suffix
  // of it.
  for (const Type& t : types) {
    if (key.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decode(std::span<const unsigned char> stored, std::size_t plain_size) {
  // One byte of room beyond the promised size tells a stream that is longer.
  std::string out(plain_size + 1, '\0');
  size_t out_size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(
      stored.size(), stored.data(), &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // With plain_size 10 the buffer holds 11 bytes, and only a decode of exactly 10 bytes passes.
  // Both a shorter result and a longer stream fail.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != plain_size) {
    return fail("Không giải nén được tệp của trang");
  }
  out.resize(out_size);
  return out;
}

Result<ServedFile> serve_page_file(std::string_view path) {
  const PageFile* f = find_page_file(path);
  // A path that names no file is answered with the index page rather than with an error.
  if (!f) f = find_page_file("/index.html");
  if (!f) return fail("Không có trang index.html trong chương trình");
  auto bytes = brotli_decode(f->stored, f->plain_size);
  if (!bytes) return std::unexpected(bytes.error());
  ServedFile out;
  out.bytes = std::move(*bytes);
  out.content_type = std::string(page_content_type(f->key));
  if (f->key.ends_with(".html")) {
    out.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
  }
  return out;
}

}  // namespace brimvale
