#include "core/google/albums.hpp"

#include "core/google/request.hpp"
#include "core/google/url.hpp"
#include "core/lib/names.hpp"

namespace brimvale {

namespace {

constexpr int kMaxPages = 40;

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
  std::string token;
  for (int page = 1;; ++page) {
    GoogleRequest r;
    r.url = client.photos_base + "/v1/albums?pageSize=50&excludeNonAppCreatedData=true";
    if (!token.empty()) r.url += "&pageToken=" + percent_encode(token);
    Result<GoogleReply> reply = send_with_retry(client, r, cancel);
    if (!reply) return fail(std::move(reply.error()));
    Result<nlohmann::json> value = read_json_reply(*reply);
    if (!value) return fail(std::move(value.error()));

    token.clear();
    if (value->is_object()) {
      if (auto list = value->find("albums"); list != value->end() && list->is_array()) {
        for (const nlohmann::json& element : *list) {
          if (Result<Album> a = json::read_parsed<Album>(element)) out.push_back(std::move(*a));
        }
      }
      if (auto next = value->find("nextPageToken"); next != value->end() && next->is_string()) {
        token = next->get<std::string>();
      }
    }
    if (token.empty() || page >= kMaxPages) return out;
  }
}

}  // namespace brimvale
