#include "core/google/photos_media.hpp"
#include "platform/json/value.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/google/error_text.hpp"
#include "core/google/request.hpp"
#include "platform/mime.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// The size of the regular file at `path`, or the system's text of why it
// cannot be read.
Result<std::uint64_t> readable_size(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(err));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  return static_cast<std::uint64_t>(st.st_size);
}

NewItemResult read_result(const nlohmann::json& r) {
  NewItemResult out;
  const nlohmann::json* item = json::find_member(r, "mediaItem");
  out.created = item && item->is_object();
  if (out.created) {
    const nlohmann::json* id = json::find_member(*item, "id");
    if (id && id->is_string()) out.media_item_id = id->get<std::string>();
  } else if (const nlohmann::json* status = json::find_member(r, "status")) {
    const nlohmann::json* message = json::find_member(*status, "message");
    if (message && message->is_string()) out.message = message->get<std::string>();
  }
  return out;
}

}  // namespace

bool is_media(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::string type = mime_for_file_name(name);
  if (type.starts_with("image/") || type.starts_with("video/")) return true;
  const std::optional<std::string_view> ext = file_extension(name);
  if (!ext) return false;
  std::string lower(*ext);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  static constexpr std::string_view kRaw[] = {"cr2", "cr3", "nef", "arw", "dng", "raf",
                                              "orf", "rw2", "mts", "heic", "heif", "m2ts"};
  return std::find(std::begin(kRaw), std::end(kRaw), lower) != std::end(kRaw);
}

Result<std::string> upload_bytes(const GoogleClient& client, const std::filesystem::path& path,
                                 std::atomic<std::uint64_t>& counter, const CancelToken& cancel) {
  Result<std::uint64_t> size = readable_size(path);
  if (!size) return fail(std::move(size.error()));

  GoogleRequest r;
  r.method = "POST";
  r.url = client.photos_base + "/v1/uploads";
  r.headers.add("Content-Type", "application/octet-stream");
  r.headers.add("X-Goog-Upload-Content-Type", mime_for_file_name(path.filename().string()));
  r.headers.add("X-Goog-Upload-Protocol", "raw");
  // Read from disk as it is sent, afresh on every attempt.
  r.body = BodyFile{.path = path, .offset = 0, .length = *size};
  r.timeout = kPhotosUploadTimeout;
  Result<GoogleReply> reply = send_with_retry(client, r, cancel);
  if (!reply) return fail(std::move(reply.error()));

  const std::string text = reply->body_error ? std::string() : utf8_lossy(reply->body);
  if (is_2xx(reply->status) && !text.empty()) {
    counter.fetch_add(*size);
    return text;
  }
  return fail(Error::fatal(google_error_text(static_cast<std::uint16_t>(reply->status), text)));
}

Result<BatchCreateResult> batch_create_items(const GoogleClient& client, const std::optional<std::string>& album,
                                             const std::vector<NewMediaItem>& items, const CancelToken& cancel) {
  nlohmann::json entries = nlohmann::json::array();
  for (const NewMediaItem& item : items) {
    entries.push_back({{"simpleMediaItem", {{"fileName", item.file_name}, {"uploadToken", item.upload_token}}}});
  }
  nlohmann::json body = {{"newMediaItems", std::move(entries)}};
  if (album) body["albumId"] = *album;

  GoogleRequest r;
  r.method = "POST";
  r.url = client.photos_base + "/v1/mediaItems:batchCreate";
  r.json = std::move(body);
  Result<GoogleReply> reply = send_with_retry(client, r, cancel);
  if (!reply) return fail(std::move(reply.error()));
  Result<nlohmann::json> value = read_json_reply(*reply);
  if (!value) return fail(std::move(value.error()));

  BatchCreateResult out;
  out.entries.resize(items.size());
  const nlohmann::json* results = json::find_member(*value, "newMediaItemResults");
  if (!results || !results->is_array()) return out;

  std::vector<bool> taken(items.size(), false);
  std::vector<bool> placed(results->size(), false);
  // First by upload token: Google names the token each result is for.
  for (std::size_t j = 0; j < results->size(); ++j) {
    const nlohmann::json& r = (*results)[j];
    if (read_result(r).created) ++out.accepted;
    const nlohmann::json* token = json::find_member(r, "uploadToken");
    if (!token || !token->is_string()) continue;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!taken[i] && items[i].upload_token == token->get_ref<const std::string&>()) {
        out.entries[i] = read_result(r);
        taken[i] = placed[j] = true;
        break;
      }
    }
  }
  // Then the rest by position.
  for (std::size_t j = 0; j < results->size() && j < items.size(); ++j) {
    if (placed[j] || taken[j]) continue;
    out.entries[j] = read_result((*results)[j]);
    taken[j] = true;
  }
  out.accepted = std::min<std::uint64_t>(out.accepted, items.size());
  return out;
}

}  // namespace brimvale
