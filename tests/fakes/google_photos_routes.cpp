// Photos Library API routes of the fake, as Google documents them:
//   POST /v1/uploads                (raw bytes; X-Goog-Upload-Protocol: raw)
//        -> 200, the upload token as text
//   POST /v1/mediaItems:batchCreate (1 to 50 newMediaItems, optional albumId)
//        -> 200 {"newMediaItemResults":[...]}, one result per entry with its
//           uploadToken and status, and a mediaItem for each created entry
//   POST /v1/albums                 {"album":{"title"}} -> the album
//   GET  /v1/albums                 pageSize (1..50, default 20), pageToken,
//                                   excludeNonAppCreatedData
// Errors carry Google's JSON error body with the canonical status name.
#include <algorithm>

#include <fmt/format.h>
#include <httplib.h>

#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {

namespace {

using nlohmann::json;

// Writes Google's error body with code 400 and status INVALID_ARGUMENT; callers return its void
// result so the handler ends there.
void invalid_argument(FakeGoogle::Call& c, std::string_view message) {
  c.json(400, {{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}});
}

// Counts code points, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is the two
// bytes C3 A9, and A9 & C0 is 0x80, so it counts once.
std::size_t utf8_chars(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// isWriteable mirrors app_created; an album with three items gets "mediaItemsCount": "3", one with
// none gets no such key.
json album_json(const PhotosAlbum& a) {
  json out = {{"id", a.id},
              {"title", a.title},
              {"productUrl", fmt::format("https://photos.google.com/lr/album/{}", a.id)},
              {"isWriteable", a.app_created}};
  // Google writes int64 values as decimal texts and leaves out empty counts.
  if (!a.item_ids.empty()) out["mediaItemsCount"] = std::to_string(a.item_ids.size());
  return out;
}

}  // namespace

// Returns a copy taken under mu_, so a test can inspect it while routes keep changing the live
// state.
PhotosLibrary FakeGoogle::photos() const {
  std::lock_guard lock(mu_);
  return photos_;
}

// The callback runs while mu_ is held, the same lock serve holds around every handler, so an edit
// never interleaves with a request.
void FakeGoogle::edit_photos(const std::function<void(PhotosLibrary&)>& edit) {
  std::lock_guard lock(mu_);
  edit(photos_);
}

void FakeGoogle::install_photos_routes() {
  // Tokens, media item ids and album ids all draw on one next_id counter: a first upload gets
  // "upl-000001" and an album made next gets "alb-000002".
  route("POST", "/v1/uploads", [](Call& c) {
    if (c.req.get_header_value("X-Goog-Upload-Protocol") != "raw") {
      return invalid_argument(c, "Unsupported upload protocol.");
    }
    if (c.req.body.empty()) return invalid_argument(c, "The upload has no bytes.");
    PhotosLibrary& p = c.fake.photos_state();
    const std::string token = fmt::format("upl-{:06d}", ++p.next_id);
    p.uploads[token] = PhotosUpload{.mime_type = c.req.get_header_value("X-Goog-Upload-Content-Type"),
                                    .content = c.req.body};
    c.res.status = 200;
    c.res.set_content(token, "text/plain; charset=UTF-8");
  });

  // Entries are judged one by one; the reply is 200 whenever the request itself is well formed,
  // even if every entry fails.
  route("POST", "/v1/mediaItems:batchCreate", [](Call& c) {
    const json body = json::parse(c.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return invalid_argument(c, "Invalid JSON payload received.");
    PhotosLibrary& p = c.fake.photos_state();
    auto list = body.find("newMediaItems");
    if (list == body.end() || !list->is_array() || list->empty() || list->size() > 50) {
      return invalid_argument(c, "Request must contain between 1 and 50 new media items.");
    }
    std::string album_id;
    PhotosAlbum* album = nullptr;
    if (body.contains("albumId")) {
      album_id = text_member(body, "albumId");
      auto it = std::find_if(p.albums.begin(), p.albums.end(), [&](const PhotosAlbum& a) { return a.id == album_id; });
      if (it == p.albums.end() || !it->app_created) return invalid_argument(c, "Invalid album ID.");
      album = &*it;
    }
    // Only requests that passed every check above are recorded and consume next_batch_accepts; one
    // with a bad list or album leaves both untouched.
    p.batch_sizes.push_back(list->size());
    // A refused entry still uses a slot: with next_batch_accepts 2 and five entries whose first
    // token is refused, entry 1 alone is created.
    const std::size_t accepts = p.next_batch_accepts.value_or(list->size());
    p.next_batch_accepts.reset();

    json results = json::array();
    for (const json& entry : *list) {
      // A non-object entry, or one without simpleMediaItem or uploadToken, is read through an
      // empty object, so text_member yields an empty token instead of throwing.
      const json simple = entry.is_object() ? entry.value("simpleMediaItem", json::object()) : json::object();
      const std::string token = text_member(simple, "uploadToken");
      json result = {{"uploadToken", token}};
      auto upload = p.uploads.find(token);
      if (upload == p.uploads.end() || upload->second.used || p.refuse_tokens.contains(token) ||
          results.size() >= accepts) {
        // Code 3 is the canonical INVALID_ARGUMENT status code.
        result["status"] = {{"code", 3}, {"message", "Failed: There was an error while trying to create this media item."}};
        results.push_back(std::move(result));
        continue;
      }
      // Marking the upload used makes any later entry with the same token fail, in this batch or
      // another.
      upload->second.used = true;
      PhotosMediaItem item{.id = fmt::format("mi-{:06d}", ++p.next_id),
                           .file_name = text_member(simple, "fileName"),
                           .mime_type = upload->second.mime_type,
                           .upload_token = token,
                           .album_id = album_id};
      if (album) album->item_ids.push_back(item.id);
      result["status"] = {{"message", "Success"}};
      result["mediaItem"] = {{"id", item.id},
                             {"productUrl", fmt::format("https://photos.google.com/lr/photo/{}", item.id)},
                             {"mimeType", item.mime_type},
                             {"mediaMetadata", json::object()},
                             {"filename", item.file_name}};
      p.items.push_back(std::move(item));
      results.push_back(std::move(result));
    }
    c.json(200, {{"newMediaItemResults", results}});
  });

  route("POST", "/v1/albums", [](Call& c) {
    const json body = json::parse(c.req.body, nullptr, false);
    // A body that is not JSON parses to a discarded value, not an object, so it falls into the
    // title error below.
    const json album = body.is_object() ? body.value("album", json()) : json();
    if (!album.is_object() || !album.contains("title") || !album["title"].is_string()) {
      return invalid_argument(c, "Album title is required.");
    }
    const std::string title = album["title"];
    // The limit counts code points: 500 two-byte characters (1000 bytes) pass, 501 do not.
    if (utf8_chars(title) > 500) return invalid_argument(c, "Album title is longer than 500 characters.");
    PhotosLibrary& p = c.fake.photos_state();
    p.albums.push_back(PhotosAlbum{.id = fmt::format("alb-{:06d}", ++p.next_id), .title = title});
    c.json(200, album_json(p.albums.back()));
  });

  route("GET", "/v1/albums", [](Call& c) {
    std::size_t page_size = 20;
    if (auto ps = c.query("pageSize")) {
      char* end = nullptr;
      const long v = std::strtol(ps->c_str(), &end, 10);
      if (ps->empty() || *end != '\0' || v < 0 || v > 50) return invalid_argument(c, "Invalid page size.");
      if (v > 0) page_size = static_cast<std::size_t>(v);
    }
    std::size_t offset = 0;
    if (auto tok = c.query("pageToken"); tok && !tok->empty()) {
      if (!tok->starts_with("ap~")) return invalid_argument(c, "Invalid page token.");
      offset = std::strtoul(tok->c_str() + 3, nullptr, 10);
    }
    const bool app_only = c.query("excludeNonAppCreatedData").value_or("false") == "true";
    const PhotosLibrary& p = c.fake.photos_state();
    std::vector<const PhotosAlbum*> shown;
    for (const PhotosAlbum& a : p.albums) {
      if (!app_only || a.app_created) shown.push_back(&a);
    }
    json out = json::object();
    json page = json::array();
    // With 45 shown albums, page_size 20 and offset 40, albums 40 to 44 are sent and no token
    // follows; with endless_album_pages "ap~60" is sent and that page comes back without an albums
    // key.
    for (std::size_t i = offset; i < shown.size() && i < offset + page_size; ++i) page.push_back(album_json(*shown[i]));
    // Google leaves out the empty list.
    if (!page.empty()) out["albums"] = std::move(page);
    if (offset + page_size < shown.size() || p.endless_album_pages) {
      out["nextPageToken"] = fmt::format("ap~{}", offset + page_size);
    }
    c.json(200, out);
  });
}

}  // namespace brimvale::fakes
