// AppConfig: the program's fixed configuration, built once at start-up.
//
// The identity, the one window "main" and the icon come from here; nothing is
// read from disk. `app_context` runs on the start-up thread before any GTK
// call; the result is read-only afterwards.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace brimvale {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Brimvale";
  int width = 1180;  // initial size, logical pixels
  int height = 760;
  int min_width = 900;  // never smaller; no maximum
  int min_height = 600;
};

struct AppConfig {
  std::string product_name = "Brimvale";
  std::string version;  // "1.2.0"
  std::string identifier = "vn.kelmora.brimvale";
  std::string description = "Brimvale – tải lên, nén, đồng bộ Google Drive / Google Photos / NAS";
  WindowConfig window;
  std::string_view content_security_policy;
  // The window's icon: the page's logo (PNG bytes); empty when it could not be read.
  std::string icon_png;
};

// Builds the configuration and checks that the packed page is readable.
Result<AppConfig> app_context();

}  // namespace brimvale
