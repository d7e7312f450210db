#include "app/local/pick.hpp"

#include "core/lib/scan_local.hpp"
#include "platform/text.hpp"

namespace brimvale {

std::optional<std::vector<std::string>> test_pick_answer(const std::optional<std::string>& value) {
  if (!value || !valid_utf8(*value)) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest = *value;
  while (true) {
    const std::size_t bar = rest.find('|');
    out.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

PickKind pick_kind(std::string_view kind) {
  if (kind == "folders") return PickKind::folders;
  if (kind == "files") return PickKind::files;
  return PickKind::one_folder;
}

std::vector<std::string> run_pick_dialog(Host& host, PickKind kind, const std::string& title) {
  std::vector<std::string> out;
  for (const std::string& p : host.pick(kind, title)) {
    // The dialog answers local paths; anything else (an empty entry) is not one.
    if (!p.empty()) out.push_back(text_from_bytes(p));
  }
  return out;
}

}  // namespace brimvale
