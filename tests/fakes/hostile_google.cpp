/*
 * Gives HostileGoogle its bad answers by building on FakeGoogle. The folder cases store records
 * through put_file whose parents arrays loop back. The listing and permission cases register
 * routes on paths the fake already serves. The upload cases queue a chunk fault or a slow fault on
 * upload requests. list_size reads a stored record back with file(), edits it and stores it again,
 * so it only affects files that already exist.
 */
#include "tests/fakes/hostile_google.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

namespace brimvale::fakes {

namespace {

using nlohmann::json;

// Builds a folder record with the given parents array. The id and the name are passed separately,
// so a case can reuse an id as its name.
DriveFile folder(const std::string& id, const std::string& name, json parents) {
  return DriveFile{.id = id, .meta = {{"name", name}, {"mimeType", kFolder}, {"parents", std::move(parents)}}};
}

}  // namespace

void HostileGoogle::folder_inside_itself(const std::string& id, const std::string& name, const std::string& parent) {
  // The parents array holds both the real parent and the folder's own id, so walking up from the
  // folder reaches itself after one step.
  put_file(folder(id, name, json::array({parent, id})));
}

void HostileGoogle::folders_inside_each_other(const std::string& a, const std::string& b, const std::string& parent) {
  // Here a lists b as a parent and b lists a, so a walk up from either alternates between the two;
  // only a also has a real parent to be found from.
  put_file(folder(a, a, json::array({parent, b})));
  put_file(folder(b, b, json::array({a})));
}

void HostileGoogle::listing_token_repeats() {
  route("GET", "/drive/v3/files", [](Call& c) {
    // Every page is empty and points at the token "again", whatever token was sent, so a client
    // that follows nextPageToken until it is absent never stops.
    c.json(200, {{"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", json::array()},
                 {"nextPageToken", "again"}});
  });
}

void HostileGoogle::listing_page_not_a_list(std::size_t page_size, int page, std::string body) {
  set_page_limit(page_size);
  // The fake's tokens name the offset of their page.
  const std::string token = fmt::format("pg~{}", page_size * static_cast<std::size_t>(page - 1));
  route("GET", "/drive/v3/files", [token, body = std::move(body)](Call& c) {
    // Other pages, including the first, which carries no token, go on to the fake's own listing.
    if (c.query("pageToken") != token) return c.pass();
    c.res.status = 200;
    // A body starting with "<" is labelled HTML and anything else JSON, so one case covers both an
    // HTML error page and JSON that is not a file list.
    c.res.set_content(body, body.starts_with("<") ? "text/html; charset=UTF-8" : "application/json; charset=UTF-8");
  });
}

void HostileGoogle::session_claims_bytes(std::uint64_t claimed) {
  chunk_fault(ChunkFault::claim(1, claimed));
}

void HostileGoogle::hold_next_chunk() {
  // The five-minute delay is what holds the request; the header says it ends early through
  // end_delays().
  fail("PUT", "/upload/drive/v3/files*", Fault::slow(std::chrono::minutes(5)));
}

void HostileGoogle::permissions_unreadable(std::string body) {
  route("GET", "/drive/v3/files/{fileId}/permissions", [body = std::move(body)](Call& c) {
    c.res.status = 200;
    // Status 200 with an HTML type, so only the body and type show that no permission list came
    // back.
    c.res.set_content(body, "text/html; charset=UTF-8");
  });
}

void HostileGoogle::list_size(const std::string& id, std::uint64_t size) {
  std::optional<DriveFile> f = file(id);
  // Unknown ids are ignored without any error.
  if (!f) return;
  // Drive's API lists size as a decimal string, so the value is stored in that form.
  f->meta["size"] = std::to_string(size);
  put_file(std::move(*f));
}

}  // namespace brimvale::fakes
