#include "core/google/folders.hpp"

#include "core/google/item.hpp"
#include "core/google/list.hpp"
#include "core/google/request.hpp"
#include "core/lib/unique_names.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

// Search limit for one piece: Drive may hold several folders of one name.
constexpr std::uint64_t kSearchLimit = 10;

}  // namespace

std::shared_ptr<DriveCtx> drive_ctx_new(GoogleClient client, std::string root) {
  auto ctx = std::make_shared<DriveCtx>();
  ctx->client = std::move(client);
  ctx->root = std::move(root);
  return ctx;
}

Result<std::string> create_folder(const GoogleClient& client, std::string_view name, std::string_view parent,
                                  const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "POST";
  r.url = fmt::format("{}/drive/v3/files?fields=id&supportsAllDrives=true", client.drive_base);
  r.json = nlohmann::json{{"name", std::string(name)},
                          {"mimeType", std::string(kFolderMime)},
                          {"parents", nlohmann::json::array({std::string(parent)})}};
  Result<nlohmann::json> value = send_for_json(client, r, cancel);
  if (!value) return fail(std::move(value.error()));
  if (value->is_object()) {
    auto id = value->find("id");
    // An empty id would address the files collection itself on the next call.
    if (id != value->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      return id->get<std::string>();
    }
  }
  return fail(fmt::format("Không tạo được thư mục {}", name));
}

Result<std::string> ensure_folder_path(DriveCtx& ctx, std::string_view rel, const CancelToken& cancel) {
  if (rel.empty()) return ctx.root;
  if (auto whole = ctx.folders.peek(std::string(rel))) return *whole;

  std::string parent = ctx.root;
  std::string prefix;
  for (const std::string_view piece : rel_pieces(rel)) {
    if (!prefix.empty()) prefix += '/';
    prefix += piece;
    Result<std::string> id = ctx.folders.get(
        prefix,
        [&]() -> Result<std::string> {
          const std::string q = fmt::format(
              "name='{}' and '{}' in parents and trashed=false and mimeType='{}'", escape_q(piece),
              escape_q(parent), kFolderMime);
          Result<Listing> found = list_files(ctx.client, q, "folder,name", kSearchLimit, cancel);
          if (!found) return fail(std::move(found.error()));
          if (!found->items.empty()) return found->items.front().id;
          Result<std::string> made = create_folder(ctx.client, piece, parent, cancel);
          if (made) {
            MutexLock lock(ctx.created_mu);
            ctx.created.insert(*made);
          }
          return made;
        },
        cancel);
    if (!id) return fail(std::move(id.error()));
    parent = std::move(*id);
  }
  return parent;
}

bool created_here(const DriveCtx& ctx, const std::string& id) {
  MutexLock lock(ctx.created_mu);
  return ctx.created.contains(id);
}

Result<std::shared_ptr<const FolderFiles>> folder_files(DriveCtx& ctx, const std::string& folder_id,
                                                        const CancelToken& cancel) {
  return ctx.listings.get(
      folder_id,
      [&]() -> Result<std::shared_ptr<const FolderFiles>> {
        Result<Listing> children = list_children(ctx.client, folder_id, false, cancel);
        if (!children) return fail(std::move(children.error()));
        auto files = std::make_shared<FolderFiles>();
        for (Item& item : children->items) {
          if (item.is_folder()) continue;
          (*files)[std::move(item.name)] = {item.size, std::move(item.id)};
        }
        return std::shared_ptr<const FolderFiles>(std::move(files));
      },
      cancel);
}

}  // namespace brimvale
