/*
 * Reads the sample JSON file and fills the fake account server and the fake Google (Drive and
 * Photos) from it. Any failure to open or parse the file, or a missing or wrongly typed field,
 * ends in one std::runtime_error that names the file.
 */
#include "tests/fakes/demo_content.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace brimvale::fakes {

using nlohmann::json;

std::filesystem::path demo_content_file() {
  return std::filesystem::path(BRIMVALE_TEST_DATA_DIR) / "demo" / "content.json";
}

void load_demo_content(const std::filesystem::path& file, FakeAccountServer& account, FakeGoogle& google) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // Parsing without exceptions yields a discarded value for malformed text, which is not an
  // object, so bad JSON gets the same message as a non-object.
  const json c = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!c.is_object()) throw std::runtime_error(file.string() + " is not a JSON object");
  // at() and get() throw json::exception on a missing key or wrong type; it is rethrown with the
  // file name so callers catch one type.
  try {
    account.set_me(c.at("me"));
    if (c.contains("update")) account.serve("/brimvale-app/app.json", FakeReply::json(200, c["update"]));
    for (const json& f : c.at("drive")) {
      DriveFile d;
      d.id = f.at("id").get<std::string>();
      d.meta = f.at("meta");
      d.content = f.value("content", std::string());
      google.put_file(std::move(d));
    }
    if (c.contains("quota")) google.set_quota(c["quota"]);
    google.edit_photos([&](PhotosLibrary& lib) {
      for (const json& a : c.value("albums", json::array())) {
        PhotosAlbum album;
        album.id = a.at("id").get<std::string>();
        album.title = a.at("title").get<std::string>();
        for (const json& name : a.value("items", json::array())) {
          PhotosMediaItem item;
          // Ids number items across all albums from the library's current size: with two items
          // already present, the next becomes sample-3.
          item.id = "sample-" + std::to_string(lib.items.size() + 1);
          item.file_name = name.get<std::string>();
          item.mime_type = "image/jpeg";
          item.album_id = album.id;
          album.item_ids.push_back(item.id);
          lib.items.push_back(std::move(item));
        }
        lib.albums.push_back(std::move(album));
      }
    });
  } catch (const json::exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

}  // namespace brimvale::fakes
