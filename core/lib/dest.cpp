#include "core/lib/dest.hpp"

#include <fmt/format.h>

namespace brimvale {

nlohmann::ordered_json dest_to_json(const Dest& d) { return json::to_json(d); }

namespace {

// The page tells a task's destination kind from these labels: "Photos" inside
// means Google Photos, a leading "NAS" a NAS folder, anything else Drive.
struct Labeler {
  std::string operator()(const DestDrive& d) const {
    return fmt::format("Drive › {}{}", d.path.empty() ? std::string("Drive của tôi") : d.path, account(d.k));
  }
  std::string operator()(const DestPhotos& d) const {
    std::string where;
    if (!d.title.empty()) {
      where = fmt::format("album mới “{}”", d.title);
    } else if (!d.album.empty()) {
      where = "album";
    } else {
      where = "thư viện";
    }
    return fmt::format("Google Photos › {}{}", where, account(d.k));
  }
  std::string operator()(const DestNas& d) const { return fmt::format("NAS › {}", d.path); }

  static std::string account(const std::string& k) { return fmt::format(" ({})", k); }
};

}  // namespace

std::string dest_label(const Dest& d) { return std::visit(Labeler{}, d); }

}  // namespace brimvale
