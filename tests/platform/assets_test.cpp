/*
 * Checks the page files built into the program against their sources under ui/ in the source tree,
 * so a stale build fails here. find_page_file gives each file's stored brotli bytes and plain
 * size. serve_page_file decodes a file to its bytes, content type and headers, and falls back to
 * the HTML page for any path it does not know. brotli_decode and page_content_type are also tested
 * on their own.
 */
#include "platform/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace brimvale {
namespace {

// Reads a ui/ file as raw bytes; a file that cannot be opened gives an empty string, not an error.
std::string read_ui_file(const std::string& rel) {
  std::ifstream in(std::string(BRIMVALE_SOURCE_DIR) + "/ui/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The exact Content-Security-Policy expected on the HTML page. It allows the page's own origin and
// the brimvale-ipc scheme for loading and connecting, data: images and inline styles.
constexpr const char* policy =
    "default-src 'self' brimvale-ipc: brimvale-ipc://localhost; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; connect-src brimvale-ipc: brimvale-ipc://localhost";

TEST(PageFiles, TheFivePageFilesAreServedWithTheirOwnBytesAndTypes) {
  struct Case {
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/pipe.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const PageFile* f = find_page_file(c.key);
    ASSERT_NE(f, nullptr);
    // Dropping the leading slash turns the key into a path under ui/.
    std::string plain = read_ui_file(std::string(c.key).substr(1));
    EXPECT_EQ(f->plain_size, plain.size());
    EXPECT_LT(f->stored.size(), plain.size() + 16);  // stored as brotli, never much larger
    auto served = serve_page_file(c.key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->bytes, plain);
    EXPECT_EQ(served->content_type, c.type);
  }
}

TEST(PageFiles, OnlyTheHtmlPageCarriesThePolicy) {
  auto html = serve_page_file("/index.html");
  ASSERT_TRUE(html.has_value());
  ASSERT_EQ(html->headers.size(), 1u);
  EXPECT_EQ(html->headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(html->headers[0].second, policy);
  for (const char* key : {"/app.js", "/pipe.js", "/app.css", "/logo.png"}) {
    auto f = serve_page_file(key);
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(f->headers.empty()) << key;
  }
}

TEST(PageFiles, AnyPathThatNamesNoFileGetsTheHtmlPage) {
  std::string index = read_ui_file("index.html");
  // Lookups are exact: changes of case, missing or extra slashes and ".." segments all miss and
  // get the HTML page, never some other file.
  for (const char* path : {"/", "", "/nope.js", "/index.htm", "/INDEX.HTML", "index.html",
                           "/app.js/", "/sub/app.js", "/../index.html"}) {
    SCOPED_TRACE(path);
    auto f = serve_page_file(path);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->bytes, index);
    EXPECT_EQ(f->content_type, "text/html; charset=utf-8");
    ASSERT_EQ(f->headers.size(), 1u);
    EXPECT_EQ(f->headers[0].second, policy);
  }
}

TEST(PageFiles, TheLogoIsA256PixelRgbaPng) {
  auto f = serve_page_file("/logo.png");
  ASSERT_TRUE(f.has_value());
  const std::string& b = f->bytes;
  // The 8-byte signature plus the 25-byte IHDR chunk (length, type, 13 data bytes, CRC) make 33,
  // so requiring more than that keeps the reads below in range.
  ASSERT_GT(b.size(), 33u);
  EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(b.substr(12, 4), "IHDR");
  // After the 4-byte type at offset 12, the width and height follow as 4-byte big-endian values.
  EXPECT_EQ(b.substr(16, 8), std::string("\0\0\x01\0\0\0\x01\0", 8));  // 256 x 256
  EXPECT_EQ(b[24], 8);                                                // 8 bits a channel
  EXPECT_EQ(b[25], 6);                                                // RGBA
}

TEST(PageFiles, ABrokenOrMislabelledStreamIsAnError) {
  const PageFile* f = find_page_file("/app.css");
  ASSERT_NE(f, nullptr);
  // The size given must match exactly: one byte short or one over fails, as does half a stream,
  // while the exact size decodes.
  EXPECT_FALSE(brotli_decode(f->stored, f->plain_size - 1).has_value());
  EXPECT_FALSE(brotli_decode(f->stored, f->plain_size + 1).has_value());
  std::vector<unsigned char> cut(f->stored.begin(), f->stored.begin() + f->stored.size() / 2);
  EXPECT_FALSE(brotli_decode(cut, f->plain_size).has_value());
  EXPECT_TRUE(brotli_decode(f->stored, f->plain_size).has_value());
}

TEST(PageFiles, ContentTypesByExtension) {
  EXPECT_EQ(page_content_type("/a.svg"), "image/svg+xml");
  EXPECT_EQ(page_content_type("/a.bin"), "application/octet-stream");
  // "/html" has no extension, so it gets the fallback type even though it names html.
  EXPECT_EQ(page_content_type("/html"), "application/octet-stream");
}

}  // namespace
}  // namespace brimvale
