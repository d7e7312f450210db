// Sample content for the fakes (tests/data/demo/content.json): the account
// record of the fake account server and the update manifest of its download
// page, the fake Drive's files and quota, and the fake Photos albums with
// their media items. Used by `make demo`.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/fakes/account_server.hpp"
#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {

// The sample file shipped with the sources.
std::filesystem::path demo_content_file();

// Reads `file` (throws std::runtime_error with the reason when it cannot be
// read or is not the expected JSON) and puts its content into the fakes:
// "me" into the account server, "update" (when present) as the manifest its
// download page serves at /brimvale-app/app.json; "drive" (entries {id, meta, content}) and
// "quota" into the Drive; "albums" (entries {id, title, items: file names})
// into Photos, app-created, each item a media item of its album.
void load_demo_content(const std::filesystem::path& file, FakeAccountServer& account, FakeGoogle& google);

}  // namespace brimvale::fakes
