// The Photos Library state of FakeGoogle: uploaded bytes waiting for their
// batchCreate, the media items made from them, and the albums. Plain data,
// read and changed under the fake's lock (FakeGoogle::photos / edit_photos).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brimvale::fakes {

// Bytes received by POST /v1/uploads, kept under the token handed back.
struct PhotosUpload {
  std::string mime_type;  // X-Goog-Upload-Content-Type as sent
  std::string content;
  bool used = false;      // a media item was made from it
};

struct PhotosMediaItem {
  std::string id;
  std::string file_name;
  std::string mime_type;
  std::string upload_token;
  std::string album_id;  // empty: in the library only
};

struct PhotosAlbum {
  std::string id;
  std::string title;
  bool app_created = true;             // listed only when excludeNonAppCreatedData is false
  std::vector<std::string> item_ids;   // media items added to it
};

struct PhotosLibrary {
  std::map<std::string, PhotosUpload> uploads;  // by upload token
  std::vector<PhotosMediaItem> items;
  std::vector<PhotosAlbum> albums;
  // Tokens whose batchCreate entry fails (the upload exists but Photos refuses it).
  std::set<std::string> refuse_tokens;
  // When set, the next batchCreate creates only its first N entries and
  // refuses the rest (a partial success: 200, a failed status per refused
  // entry); then it is cleared.
  std::optional<std::size_t> next_batch_accepts;
  // Every albums page carries a nextPageToken, even past the last album.
  bool endless_album_pages = false;
  // The number of entries of every batchCreate request, in arrival order.
  std::vector<std::size_t> batch_sizes;
  std::size_t next_id = 0;
};

}  // namespace brimvale::fakes
