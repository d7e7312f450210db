#include "core/google/copy_tree.hpp"

#include <unordered_set>
#include <vector>

#include "core/google/folders.hpp"
#include "core/google/list.hpp"
#include "core/google/request.hpp"
#include "core/google/url.hpp"

namespace brimvale {

namespace {

Result<std::uint64_t> copy_file(const GoogleClient& client, const Item& item, std::string_view parent,
                                std::string_view name, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "POST";
  r.url = fmt::format("{}/drive/v3/files/{}/copy?fields=id&supportsAllDrives=true", client.drive_base,
                      path_segment(item.id));
  r.json = nlohmann::json{{"name", std::string(name)}, {"parents", nlohmann::json::array({std::string(parent)})}};
  Result<nlohmann::json> value = send_for_json(client, r, cancel);
  if (!value) return fail(std::move(value.error()));
  if (value->is_object()) {
    auto id = value->find("id");
    if (id != value->end() && id->is_string()) return 1;
  }
  return fail(fmt::format("Không chép được {}", name));
}

}  // namespace

Result<std::uint64_t> drive_copy_tree(const GoogleClient& client, const Item& item, std::string_view parent,
                                      std::string_view name, const CancelToken& cancel) {
  if (!item.is_folder()) return copy_file(client, item, parent, name, cancel);

  // One frame per folder on the path from the top item down: its children as
  // listed, its copy's id, the next child to copy. An explicit stack, so a
  // deep tree costs heap, not the thread's stack.
  struct Frame {
    std::vector<Item> children;
    std::string copy_id;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  // A folder Drive lists inside itself (or two inside each other) would make
  // folders without end: each source folder is copied once, and the copy then
  // says it is not whole.
  std::unordered_set<std::string> met{item.id};
  std::string first_skipped;
  // A folder is listed before its copy exists, so a copy made inside the
  // folder being copied is never listed and copied again.
  auto open_folder = [&](const Item& folder, std::string_view into, std::string_view as) -> Result<void> {
    Result<Listing> children = list_children(client, folder.id, false, cancel);
    if (!children) return fail(std::move(children.error()));
    Result<std::string> made = create_folder(client, as, into, cancel);
    if (!made) return fail(std::move(made.error()));
    path.push_back(Frame{std::move(children->items), std::move(*made)});
    return {};
  };

  if (Result<void> top = open_folder(item, parent, name); !top) return fail(std::move(top.error()));
  std::uint64_t files = 0;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.children.size()) {
      path.pop_back();
      continue;
    }
    const Item child = frame.children[frame.next++];
    const std::string into = frame.copy_id;
    if (child.is_folder()) {
      if (!met.insert(child.id).second) {
        if (first_skipped.empty()) first_skipped = child.name;
        continue;
      }
      if (Result<void> opened = open_folder(child, into, child.name); !opened) return fail(std::move(opened.error()));
    } else {
      Result<std::uint64_t> n = copy_file(client, child, into, child.name, cancel);
      if (!n) return fail(std::move(n.error()));
      files += *n;
    }
  }
  if (!first_skipped.empty()) {
    return fail(fmt::format("Không chép hết {}: bỏ qua thư mục {} đã gặp ở chỗ khác", name,
                            first_skipped));
  }
  return files;
}

}  // namespace brimvale
