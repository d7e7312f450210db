// The local-machine commands end to end, through brimvale-headless.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/e2e/driver_rung.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A driver on its own data folder, with a scratch tree beside it.
struct Local : DriverRung {
  // Each Local starts its own driver; extra is handed to start as environment variables, which the
  // pick, volumes and rar tests use to set BRIMVALE_TEST_PICK, HOME and PATH.
  explicit Local(DriverEnv extra = {}) { start({.env = std::move(extra)}); }
  // Only builds a path inside the scratch tree "t" under the driver's folder and creates nothing,
  // so at("d/A") is dir/t/d/A.
  std::string at(const std::string& rel) const { return (dir / "t" / rel).string(); }
  // The content is size copies of 'x', so the file's byte count equals size; the full path of the
  // written file is returned.
  std::string file(const std::string& rel, std::size_t size) const {
    return dir.write("t/" + rel, std::string(size, 'x')).string();
  }
};

// Eight entries are made here and two of them start with a dot, so six are expected; Zeta is the
// only real folder and must come first.
TEST(LocalE2E, ListingShowsFoldersFirstHidesDotNamesAndShowsBrokenNames) {
  Local s;
  fs::create_directories(s.at("d/Zeta"));
  fs::create_directories(s.at("d/.git"));
  s.file("d/.env", 1);
  s.file("d/b.txt", 3);
  s.file("d/A", 1);
  s.file("d/a.TXT", 2);
  // The byte 0xFF makes a name that is not valid UTF-8; the listing must still return it, with
  // that byte replaced in both name and path, rather than fail.
  s.file("d/x\xFF", 4);
  // The link points at a folder, yet its expected entry has dir false, so a link is not followed
  // when deciding whether an entry is a folder.
  fs::create_directory_symlink(s.at("d/Zeta"), s.at("d/link"));
  const std::string d = s.at("d");
  json r = s.call("local_ls", {{"path", d}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 6u) << r.dump();
  EXPECT_EQ(r["ok"][0]["name"], "Zeta");
  EXPECT_EQ(r["ok"][0]["dir"], true);
  // Zeta is removed once checked so that the five file entries can be compared as one array.
  r["ok"].erase(0);
  r["ok"][3]["size"] = 0;  // a link's size is the length of its target
  // (The driver's JSON keeps no key order; the unit tests pin that.)
  EXPECT_EQ(r["ok"], json::parse(
            "[{\"name\":\"A\",\"path\":\"" + d + "/A\",\"dir\":false,\"size\":1},"
            "{\"name\":\"a.TXT\",\"path\":\"" + d + "/a.TXT\",\"dir\":false,\"size\":2},"
            "{\"name\":\"b.txt\",\"path\":\"" + d + "/b.txt\",\"dir\":false,\"size\":3},"
            "{\"name\":\"link\",\"path\":\"" + d + "/link\",\"dir\":false,\"size\":0},"
            "{\"name\":\"x\xEF\xBF\xBD\",\"path\":\"" + d + "/x\xEF\xBF\xBD\",\"dir\":false,\"size\":4}]"));

  const std::string file = s.at("d/b.txt");
  // Listing a plain file fails with the command's text followed by the OS error, here errno 20.
  EXPECT_EQ(s.call("local_ls", {{"path", file}})["err"],
            "Không mở được " + file + ": Not a directory (os error 20)");
  // With no arguments at all, the error names the missing `path` key.
  json missing = s.call("local_ls");
  ASSERT_TRUE(missing.contains("err"));
  EXPECT_NE(missing["err"].get<std::string>().find("`path`"), std::string::npos) << missing.dump();
}

TEST(LocalE2E, MkdirCleansTheNameAndRefusesABlankOne) {
  Local s;
  fs::create_directories(s.at("p"));
  // Surrounding spaces are trimmed and ':' becomes '_', so "  a:b  " gives the folder a_b.
  json r = s.call("local_mkdir", {{"parent", s.at("p")}, {"name", "  a:b  "}});
  EXPECT_EQ(r["ok"], s.at("p/a_b")) << r.dump();
  EXPECT_TRUE(fs::is_directory(s.at("p/a_b")));
  // A trailing slash on the parent and a folder that already exists still answer with the same
  // path.
  EXPECT_EQ(s.call("local_mkdir", {{"parent", s.at("p") + "/"}, {"name", "a:b"}})["ok"], s.at("p/a_b"));
  // A blank name is refused before anything is made: the following check shows the parent q was
  // not created.
  EXPECT_EQ(s.call("local_mkdir", {{"parent", s.at("q")}, {"name", "   "}})["err"], "Hãy nhập tên thư mục");
  EXPECT_FALSE(fs::exists(s.at("q")));
}

TEST(LocalE2E, MeasureCountsFilesAndBytesLeavingOutJunkInFolders) {
  Local s;
  const std::string ten = s.file("ten", 10);
  s.file("two/one", 1);
  s.file("two/deep/two", 2);
  s.file("two/Thumbs.db", 50);
  s.file("two/.brimvale_thung_rac/x/old", 50);
  // The expected numbers are 1 file of 10 bytes from ten plus 2 files of 1 and 2 bytes from two,
  // giving 3 files and 13 bytes; Thumbs.db and everything under .brimvale_thung_rac inside a
  // folder are skipped, and the missing path adds nothing.
  EXPECT_EQ(s.call("measure", {{"paths", json::array({ten, s.at("two"), s.at("missing")})}})["ok"],
            json::array({3, 13}));
  EXPECT_EQ(s.call("measure", {{"paths", json::array()}})["ok"], json::array({0, 0}));
  // An entry that is not a string is refused as a whole.
  EXPECT_TRUE(s.call("measure", {{"paths", json::array({1})}}).contains("err"));
}

TEST(LocalE2E, PickAnswersFromTheVariableWithoutADialog) {
  // The variable "a|b|" is split on '|', giving a, b and an empty last item, and every kind
  // answers with that list instead of opening a dialog.
  Local s({{"BRIMVALE_TEST_PICK", std::string("a|b|")}});
  for (const char* kind : {"files", "folders", "folder"}) {
    EXPECT_EQ(s.call("pick", {{"kind", kind}, {"title", "Chọn"}})["ok"], json::array({"a", "b", ""})) << kind;
  }
  // A null title is accepted.
  EXPECT_EQ(s.call("pick", {{"kind", "files"}, {"title", nullptr}})["ok"], json::array({"a", "b", ""}));
  EXPECT_TRUE(s.call("pick", {{"kind", 1}}).contains("err"));
}

TEST(LocalE2E, VolumesStartWithTheRootAndHome) {
  Local s({{"HOME", std::string("/")}});
  json r = s.call("volumes");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_GE(r["ok"].size(), 1u);
  // The root volume must be first in the list.
  EXPECT_EQ(r["ok"][0], json::parse("{\"name\":\"Ổ hệ thống (/)\",\"path\":\"/\",\"net\":false}"));

  TempDir home;
  Local h({{"HOME", home.path().string()}});
  json rh = h.call("volumes");
  // With HOME set to a real folder, that folder is the second entry.
  ASSERT_GE(rh["ok"].size(), 2u) << rh.dump();
  EXPECT_EQ(rh["ok"][1]["name"], "Thư mục cá nhân");
  EXPECT_EQ(rh["ok"][1]["path"], home.path().string());
}

TEST(LocalE2E, RarFoundReadsTheSettingAfreshAndOtherwiseAnswersNull) {
  TempDir empty_path;
  // PATH points at an empty folder so rar is not found through PATH; the null checks run only when
  // rar is absent from the two fixed locations checked here.
  Local s({{"PATH", empty_path.path().string()}});
  const bool installed = fs::exists("/usr/bin/rar") || fs::exists("/usr/local/bin/rar");
  if (!installed) {
    EXPECT_EQ(s.call("rar_found")["ok"], nullptr);
  }

  const std::string rar = s.file("WinRAR/rar", 1);
  // The configured path is padded with spaces, so rar_found must trim it before use.
  json set = s.call("cfg_set", {{"cfg", {{"rar_path", "  " + rar + " "}}}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  EXPECT_EQ(s.call("rar_found")["ok"], rar);
  // Once the file is removed the answer goes back to null, so the setting and the file are checked
  // again on each call.
  fs::remove(rar);
  if (!installed) {
    EXPECT_EQ(s.call("rar_found")["ok"], nullptr);
  }
}

TEST(LocalE2E, RevealOpensFoldersShowsFilesAndRefusesMissingPaths) {
  Local s;
  const std::string file = s.file("r/f.txt", 1);
  const std::string folder = s.at("r");
  EXPECT_EQ(s.call("reveal", {{"path", folder}})["ok"], nullptr);
  EXPECT_EQ(s.call("reveal", {{"path", file}})["ok"], nullptr);
  // Missing and empty paths are refused and send no request to the host.
  EXPECT_EQ(s.call("reveal", {{"path", s.at("r/none")}})["err"], "path doesn't exist");
  EXPECT_EQ(s.call("reveal", {{"path", ""}})["err"], "cannot make an empty path absolute");
  std::vector<json> asked;
  // Lines carrying a "host" key are the requests the driver made to the host; comparing dumps
  // checks there were exactly two and in this order.
  for (const auto& l : s.driver->lines()) {
    if (l.contains("host")) asked.push_back(l);
  }
  EXPECT_EQ(json(asked).dump(), json::array({{{"host", "open_uri"}, {"arg", folder}},
                                             {{"host", "show_item"}, {"arg", file}}})
                                    .dump());
}

}  // namespace
}  // namespace brimvale::test
