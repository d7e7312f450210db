#include "core/google/parents.hpp"

#include <algorithm>

#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

Result<std::vector<std::string>> get_parents(const GoogleClient& client, std::string_view id,
                                             const CancelToken& cancel) {
  GoogleRequest r;
  r.url = fmt::format("{}/drive/v3/files/{}?fields=parents&supportsAllDrives=true", client.drive_base,
                      path_segment(id));
  Result<nlohmann::json> value = send_for_json(client, r, cancel);
  if (!value) return fail(std::move(value.error()));
  std::vector<std::string> out;
  if (!value->is_object()) return out;
  auto parents = value->find("parents");
  if (parents == value->end() || !parents->is_array()) return out;
  for (const nlohmann::json& p : *parents) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

Result<bool> is_inside(const GoogleClient& client, std::string_view folder,
                       const std::vector<std::string>& ids, const CancelToken& cancel) {
  std::string current(folder);
  for (int step = 0; step < kInsideSteps; ++step) {
    if (std::find(ids.begin(), ids.end(), current) != ids.end()) return true;
    if (current == "root") return false;
    Result<std::vector<std::string>> parents = get_parents(client, current, cancel);
    if (!parents) return fail(std::move(parents.error()));
    if (parents->empty()) return false;
    current = std::move(parents->front());
  }
  return false;
}

}  // namespace brimvale
