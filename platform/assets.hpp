// The page files packed into the program, and how a request for one is served.
//
// The build compresses every file of ui/ with brotli and compiles the streams
// into a table (cmake/pack_ui.cmake). `serve_page_file` answers one request of
// the window's own URI scheme from that table: the plain bytes, the content
// type and, for the HTML page, the content security policy. It is a pure
// function with no GUI code, so the sanitizer build tests it too.
//
// Threads: any; the table is read-only static data.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace brimvale {

struct PageFile {
  std::string_view key;                  // "/index.html": the path below ui/ with a leading "/"
  std::span<const unsigned char> stored;  // one brotli stream
  std::size_t plain_size;                // size of the file before compression
};

// Every packed page file, in key order.
std::span<const PageFile> page_files();

// The entry whose key equals `key` exactly, or null.
const PageFile* find_page_file(std::string_view key);

// The scheme the window loads its page from, and the page's address.
inline constexpr std::string_view app_scheme = "brimvale";
inline constexpr std::string_view app_origin = "brimvale://app";
inline constexpr std::string_view app_start_uri = "brimvale://app/index.html";

// The policy sent with the HTML page. The IPC names are placeholders: commands
// travel over the web view's message channel, which no network scheme serves,
// so the page can reach no server at all.
inline constexpr std::string_view content_security_policy =
    "default-src 'self' brimvale-ipc: brimvale-ipc://localhost; "
    "img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; "
    "connect-src brimvale-ipc: brimvale-ipc://localhost";

struct ServedFile {
  std::string bytes;         // the plain file
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

// The standard content type of a file by its name ("application/octet-stream"
// when the extension is not one the page uses).
std::string_view page_content_type(std::string_view key);

// Decompresses one brotli stream whose plain size is known.
Result<std::string> brotli_decode(std::span<const unsigned char> stored, std::size_t plain_size);

// Answers a request for `path` ("/app.js"); a path that names no file gets
// "/index.html". Fails only when a stored stream does not decode.
Result<ServedFile> serve_page_file(std::string_view path);

}  // namespace brimvale
