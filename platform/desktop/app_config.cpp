#include "platform/desktop/app_config.hpp"

#include "platform/assets.hpp"

namespace brimvale {

Result<AppConfig> app_context() {
  AppConfig cfg;
  cfg.version = BRIMVALE_VERSION;
  cfg.content_security_policy = content_security_policy;
  // The page must be there and decode; the program is useless without it.
  const PageFile* index = find_page_file("/index.html");
  if (!index) return fail("không có trang index.html");
  auto page = brotli_decode(index->stored, index->plain_size);
  if (!page) return std::unexpected(page.error());
  // A missing or broken logo only costs the window its icon.
  if (const PageFile* logo = find_page_file("/logo.png")) {
    if (auto png = brotli_decode(logo->stored, logo->plain_size)) cfg.icon_png = std::move(*png);
  }
  return cfg;
}

}  // namespace brimvale
