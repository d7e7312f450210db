#include "core/google/albums.hpp"

#include "core/google/pages.hpp"
#include "core/google/request.hpp"
#include "core/google/url.hpp"
#include "core/lib/names.hpp"

namespace brimvale {

namespace {

constexpr std::uint64_t kMaxPages = 40;

}  // namespace

Result<std::string> create_album(const GoogleClient& client, std::string_view title, const CancelToken& cancel) {
  GoogleRequest r;
  r.method = "POST";
  r.url = client.photos_base + "/v1/albums";
  r.json = nlohmann::json{{"album", {{"title", truncate_chars(title, kAlbumTitleChars)}}}};
  Result<GoogleReply> reply = send_with_retry(client, r, cancel);
  if (!reply) return fail(std::move(reply.error()));
  Result<nlohmann::json> value = read_json_reply(*reply);
  if (!value) return fail(std::move(value.error()));
  if (value->is_object()) {
    auto id = value->find("id");
    if (id != value->end() && id->is_string()) return id->get<std::string>();
  }
  return fail("Không tạo được album");
}

Result<std::vector<Album>> albums(const GoogleClient& client, const CancelToken& cancel) {
  std::vector<Album> out;
  // Lenient, as the album picker is: a page that is not an album list ends the
  // list, and pages that go round (a token met before, too many pages) end it
  // with the albums read so far.
  Result<void> read = for_each_page(
      client, client.photos_base + "/v1/albums?pageSize=50&excludeNonAppCreatedData=true", kMaxPages,
      [&](const nlohmann::json& page, std::uint64_t) -> Result<std::string> {
        if (!page.is_object()) return std::string();
        if (auto list = page.find("albums"); list != page.end() && list->is_array()) {
          for (const nlohmann::json& element : *list) {
            if (Result<Album> a = json::read_parsed<Album>(element)) out.push_back(std::move(*a));
          }
        }
        auto next = page.find("nextPageToken");
        return next != page.end() && next->is_string() ? next->get<std::string>() : std::string();
      },
      [](const std::string&) -> Result<void> { return {}; }, cancel);
  if (!read) return fail(std::move(read.error()));
  return out;
}

}  // namespace brimvale
