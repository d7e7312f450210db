// Every writer of the program over an output folder a careful user or an
// attacker prepared: links planted at part and final names, files already
// named like another file's part file, a file and a folder of one name,
// names of 255 bytes, ids that clean to one temporary name. Through
// brimvale-headless against the fake account server and the fake Drive.
// (The update install is left out: the driver refuses it on Linux.)
//
// After each case: every file counted ok is there with its bytes, nothing
// outside the output folder changed, no link was followed or replaced, no
// part file is left, and the texts say what failed.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/core/pack/pack_fixture.hpp"
#include "tests/e2e/signed_in.hpp"
#include "tests/support/tree_files.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::DriveFile;
using fakes::kFolder;
using nlohmann::json;

constexpr std::size_t kMiB = 1 << 20;

// Every entry below `root` not following links: regular files with their
// bytes, links with their targets (prefixed "->"), folders as "/".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "/";
    else out[rel] = slurp(it->path());
  }
  return out;
}

// The entries of a ZIP or 7z archive with their bytes, as "name=bytes" lines.
std::string archive_entries(const fs::path& archive) {
  const auto r = pack_test::run("python3 -c " + pack_test::quote(R"(
import subprocess, sys, tempfile, os
d = tempfile.mkdtemp()
subprocess.run(['bsdtar', '-xf', sys.argv[1], '-C', d], check=True)
for root, dirs, files in sorted(os.walk(d)):
    for f in sorted(files):
        p = os.path.join(root, f)
        print(os.path.relpath(p, d) + '=' + open(p, 'rb').read().decode('latin-1')[:40])
subprocess.run(['rm', '-rf', d])
)") + " " + pack_test::quote(archive.string()));
  return r.code == 0 ? r.out : "unreadable: " + r.out;
}

std::string name_of(std::size_t bytes, char fill = 'n') { return std::string(bytes - 4, fill) + ".txt"; }

// A Vietnamese name of 3-byte characters: 253 bytes with ".txt", and 255
// bytes without (85 characters, so no shortening of a Drive name cuts it).
std::string viet_name(bool ext) {
  std::string n;
  while (n.size() + 3 + (ext ? 4 : 0) <= 255) n += "ệ";
  return ext ? n + ".txt" : n;
}

struct HostileOutput : SignedIn {
  const fs::path outside = dir / "outside";
  const fs::path victim = outside / "victim.txt";

  void SetUp() override {
    start();
    dir.write("outside/victim.txt", "keep me");
  }

  json started(const json& r) {
    if (!r.contains("ok")) {
      ADD_FAILURE() << r.dump();
      return json{{"st", "not started"}};
    }
    return wait_end(r["ok"].get<std::uint64_t>());
  }
  json download(const fs::path& out, json items, const std::string& mode, json extra = json::object()) {
    json rq = {{"k", "g1"}, {"items", std::move(items)}, {"out", out.string()}, {"mode", mode}};
    for (auto& [k, v] : extra.items()) rq[k] = v;
    return started(driver->call("start_download", {{"rq", rq}}));
  }
  json upload(const fs::path& nas, std::vector<std::string> paths, json pack = nullptr) {
    json rq = {{"paths", std::move(paths)}, {"dest", {{"t", "nas"}, {"path", nas.string()}}}};
    if (!pack.is_null()) rq["pack"] = std::move(pack);
    return started(driver->call("start_upload", {{"rq", rq}, {"kind", pack.is_null() ? "up" : "zipup"}}));
  }
  // A pair of `local` and the NAS folder `nas` (or `dest`) saved and run
  // once in `mode`.
  json sync(const fs::path& local, const fs::path& nas, const std::string& mode, json dest = nullptr) {
    if (dest.is_null()) dest = {{"t", "nas"}, {"path", nas.string()}};
    const json saved = driver->call(
        "sync_save", {{"pair", {{"id", ""}, {"name", "cặp"}, {"local", local.string()}, {"mode", mode},
                                {"dest", std::move(dest)}}}});
    if (!saved.contains("ok")) {
      ADD_FAILURE() << saved.dump();
      return json{{"st", "not saved"}};
    }
    return started(driver->call("sync_run", {{"id", saved["ok"]}}));
  }
  // Links at the hidden names a part file of the program would take first
  // in `folder` (".brimvale-{pid}-{n}.part").
  void link_hidden_names(const fs::path& folder) {
    for (int n = 0; n < 40; ++n) link(folder / fmt::format(".brimvale-{}-{}.part", driver->pid(), n));
  }
  std::set<std::string> hidden_links(const std::string& folder) const {
    std::set<std::string> out;
    for (int n = 0; n < 40; ++n) {
      out.insert((folder.empty() ? "" : folder + "/") + fmt::format(".brimvale-{}-{}.part", driver->pid(), n));
    }
    return out;
  }
  void put(std::string id, std::string name, std::string content, std::string parent = "") {
    json meta = {{"name", name}, {"size", std::to_string(content.size())}};
    if (!parent.empty()) meta["parents"] = {parent};
    google.put_file(DriveFile{.id = std::move(id), .meta = std::move(meta), .content = std::move(content)});
  }
  void put_folder(std::string id, std::string name, std::string parent = "") {
    json meta = {{"name", name}, {"mimeType", kFolder}};
    if (!parent.empty()) meta["parents"] = {parent};
    google.put_file(DriveFile{.id = std::move(id), .meta = std::move(meta)});
  }
  void link(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(victim, at);
  }
};

// One case: what the folder holds before (`plant`, given the output folder
// and the case's own source folder), the job (`run`, answers its final row),
// and what must hold after.
struct Row {
  std::string name;
  std::function<void(const fs::path& out, const fs::path& src)> plant;
  std::function<json(const fs::path& out, const fs::path& src)> run;
  std::string st = "done";
  std::uint64_t ok = 0;
  // Every regular file below the output folder afterwards, with its bytes
  // (the planted links are checked apart).
  std::map<std::string, std::string> files;
  std::set<std::string> links;  // relative paths of the planted links
  // The failure lines ("fails"), and for a failed job its text; "{out}"
  // stands for the output folder.
  std::set<std::string> fails;
  std::string error;
  // Anything more to look at (an archive's entries).
  std::function<void(const fs::path& out)> check;
};

std::string with_out(std::string s, const fs::path& out) {
  const std::string key = "{out}";
  for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), out.string());
  return s;
}

TEST_F(HostileOutput, EveryWriterKeepsEveryFileAndFollowsNoLink) {
  // Drive: three plain files, a folder with files named like another's part
  // file, a folder with a file and a folder of one name, long names, ids that
  // clean to one temporary name, and files named like the archives' parts.
  put("A", "a.txt", "aaa");
  put("B", "b.txt", "bbb");
  put("C", "c.txt", "ccc");
  put_folder("P", "P");
  put("P1", "a.pdf", "pdf", "P");
  put("P2", "a.pdf.part", "not the pdf's part", "P");
  put("P3", "README", "readme", "P");
  put("P4", "README..part", "not the readme's part", "P");
  put_folder("F", "F");
  put_folder("FA", "a", "F");
  put("FB", "b.txt", "inside a", "FA");
  put("FF", "a", "the file a", "F");
  const std::string n255 = name_of(255), n251 = name_of(251, 'm'), viet = viet_name(true), viet255 = viet_name(false);
  // Drive names are cut to 180 characters, and file names to 249 bytes, when
  // they become file names.
  const std::string n255_cut = n255.substr(0, 180), n251_cut = n251.substr(0, 180), viet_cut = viet255.substr(0, 249);
  put("L1", n255, "two five five");
  put("L2", n251, "two five one");
  put("L4", viet255, "255 bytes");
  const std::string first(kMiB + 100, '1'), second(kMiB + 300, '2');
  put("f1", "first.bin", first);
  put("x.y", "second.bin", second);
  put("ZP", "G.zip.part", std::string(2 * kMiB, 'z'));
  put("SP", "G.7z.part", std::string(2 * kMiB, '7'));
  put("S", "small.txt", "small");

  const json abc = json::array({{"A", "a.txt", "text/plain"}, {"B", "b.txt", "text/plain"}, {"C", "c.txt", "text/plain"}});
  auto link_text = [](const std::string& target, const std::string& at) {
    return "Không ghi được {out}/" + target + ": {out}/" + at + " là liên kết";
  };
  auto bundle_link = [&](const std::string& fmt_, const std::string& at) {
    return Row{.name = fmt_ + " bundle · a link at " + at,
               .plant = [this, at](const fs::path& out, const fs::path&) { link(out / at); },
               .run = [this, fmt_](const fs::path& out, const fs::path&) {
                 return download(out, json::array({{"S", "small.txt", "text/plain"}}), "all",
                                 {{"fmt", fmt_}, {"name", "G"}});
               },
               .st = "failed",
               .links = {at},
               .error = link_text("G." + fmt_, at)};
  };
  auto bundle_part_named = [&](const std::string& fmt_, const std::string& id) {
    const std::string part = "G." + fmt_ + ".part";
    return Row{.name = fmt_ + " bundle · a Drive file named " + part,
               .run = [this, fmt_, id, part](const fs::path& out, const fs::path&) {
                 return download(out, json::array({{"S", "small.txt", "text/plain"}, {id, part, "application/octet-stream"}}),
                                 "small", {{"fmt", fmt_}, {"name", "G"}, {"small_mb", 1}});
               },
               .ok = 2,
               .files = {{"G." + fmt_, "*"}, {"G." + fmt_ + " (2).part", std::string(2 * kMiB, fmt_ == "zip" ? 'z' : '7')}},
               .check = [fmt_](const fs::path& out) { EXPECT_EQ(archive_entries(out / ("G." + fmt_)), "small.txt=small\n"); }};
  };

  auto bundle_mixed = [&](const std::string& fmt_) {
    return Row{.name = fmt_ + " bundle · a file and a folder of one name, and long names",
               .run = [&, fmt_](const fs::path& out, const fs::path&) {
                 return download(out, json::array({{"F", "F", kFolder}, {"L1", n255, "text/plain"}, {"L4", viet255, "text/plain"}}),
                                 "all", {{"fmt", fmt_}, {"name", "G"}});
               },
               .ok = 4,
               .files = {{"G." + fmt_, "*"}},
               .check = [&, fmt_](const fs::path& out) {
                 EXPECT_EQ(archive_entries(out / ("G." + fmt_)),
                           n255_cut + "=two five five\n" + viet_cut + "=255 bytes\nF/a=the file a\nF/a (2)/b.txt=inside a\n");
               }};
  };

  std::vector<Row> rows = {
      {.name = "download · links at a part and a final name",
       .plant = [this](const fs::path& out, const fs::path&) { link(out / "a.txt.part"); link(out / "b.txt"); },
       .run = [&](const fs::path& out, const fs::path&) { return download(out, abc, "none"); },
       .ok = 1,
       .files = {{"c.txt", "ccc"}},
       .links = {"a.txt.part", "b.txt"},
       .fails = {"a.txt: " + link_text("a.txt", "a.txt.part"), "b.txt: " + link_text("b.txt", "b.txt")}},
      {.name = "download · files named like another's part file, one already in the folder",
       .plant = [this](const fs::path& out, const fs::path&) { dir.write(fs::relative(out / "c.txt.part", dir.path()), "mine"); },
       .run = [&](const fs::path& out, const fs::path&) {
         return download(out, json::array({{"P", "P", kFolder}, {"C", "c.txt", "text/plain"}}), "none");
       },
       .ok = 5,
       // The part names are taken by files of the job: every file keeps its
       // name, and those whose part it would be write through a hidden part.
       .files = {{"P/a.pdf", "pdf"}, {"P/a.pdf.part", "not the pdf's part"}, {"P/README", "readme"},
                 {"P/README..part", "not the readme's part"}, {"c.txt", "ccc"}, {"c.txt.part", "mine"}}},
      {.name = "download · a file and a folder of one name",
       .run = [&](const fs::path& out, const fs::path&) { return download(out, json::array({{"F", "F", kFolder}}), "none"); },
       .ok = 2,
       .files = {{"F/a (2)/b.txt", "inside a"}, {"F/a", "the file a"}}},
      {.name = "download · names of 251 to 255 bytes",
       .run = [&](const fs::path& out, const fs::path&) {
         return download(out, json::array({{"L1", n255, "text/plain"}, {"L2", n251, "text/plain"}, {"L4", viet255, "text/plain"}}),
                         "none");
       },
       .ok = 3,
       .files = {{n255_cut, "two five five"}, {n251_cut, "two five one"}, {viet_cut, "255 bytes"}}},
      bundle_link("zip", "G.zip.part"),
      bundle_link("zip", "G.zip"),
      bundle_link("7z", "G.7z.part"),
      bundle_link("7z", "G.7z"),
      bundle_part_named("zip", "ZP"),
      bundle_part_named("7z", "SP"),
      bundle_mixed("zip"),
      {.name = "zip bundle · two ids that clean to one temporary name",
       .run = [&](const fs::path& out, const fs::path&) {
         return download(out, json::array({{"f1", "first.bin", "application/octet-stream"}, {"x.y", "second.bin", "application/octet-stream"}}),
                         "all", {{"fmt", "zip"}, {"name", "T"}, {"small_mb", 1}});
       },
       .ok = 2,
       .files = {{"T.zip", "*"}},
       .check = [&](const fs::path& out) {
         EXPECT_EQ(archive_entries(out / "T.zip"),
                   "first.bin=" + first.substr(0, 40) + "\nsecond.bin=" + second.substr(0, 40) + "\n");
       }},
      bundle_mixed("7z"),
      {.name = "NAS upload · links at a part and a final name",
       .plant = [this](const fs::path& out, const fs::path& src) {
         for (const char* f : {"a.txt", "b.txt", "c.txt"}) dir.write(fs::relative(src / "d" / f, dir.path()), f);
         link(out / "d/a.txt.part");
         link(out / "d/b.txt");
       },
       .run = [&](const fs::path& out, const fs::path& src) { return upload(out, {(src / "d").string()}); },
       .ok = 1,
       .files = {{"d/c.txt", "c.txt"}},
       .links = {"d/a.txt.part", "d/b.txt"},
       .fails = {"d/a.txt: " + link_text("d/a.txt", "d/a.txt.part"), "d/b.txt: " + link_text("d/b.txt", "d/b.txt")}},
      {.name = "NAS upload · files named like another's part file, one already on the NAS",
       .plant = [this](const fs::path& out, const fs::path& src) {
         dir.write(fs::relative(src / "d/a.txt", dir.path()), "a");
         dir.write(fs::relative(src / "d/a.txt.part", dir.path()), "not a's part");
         dir.write(fs::relative(src / "d/c.txt", dir.path()), "c");
         dir.write(fs::relative(out / "d/c.txt.part", dir.path()), "someone's");
       },
       .run = [&](const fs::path& out, const fs::path& src) { return upload(out, {(src / "d").string()}); },
       .ok = 2,
       .files = {{"d/a.txt", "a"}, {"d/c.txt", "c"}, {"d/c.txt.part", "someone's"}}},
      {.name = "NAS upload · a file and a folder of one name, and names of 251 to 255 bytes",
       .plant = [&](const fs::path&, const fs::path& src) {
         dir.write(fs::relative(src / "1/a/b.txt", dir.path()), "inside a");
         dir.write(fs::relative(src / "2/a", dir.path()), "the file a");
         dir.write(fs::relative(src / "3" / n255, dir.path()), "255");
         dir.write(fs::relative(src / "3" / n251, dir.path()), "251");
         dir.write(fs::relative(src / "3" / viet, dir.path()), "viet");
       },
       .run = [&](const fs::path& out, const fs::path& src) {
         return upload(out, {(src / "1/a").string(), (src / "2/a").string(), (src / "3" / n255).string(),
                             (src / "3" / n251).string(), (src / "3" / viet).string()});
       },
       .ok = 5,
       .files = {{"a/b.txt", "inside a"}, {"a (2)", "the file a"}, {n255, "255"}, {n251, "251"}, {viet, "viet"}}},
      {.name = "pack step to a NAS · a link at the archive's name and someone's file at its part name",
       .plant = [this](const fs::path& out, const fs::path& src) {
         dir.write(fs::relative(src / "Gói/x.txt", dir.path()), "x");
         link(out / "Gói.zip");
         dir.write(fs::relative(out / "Gói.7z.part", dir.path()), "someone's");
       },
       .run = [&](const fs::path& out, const fs::path& src) {
         const json zip = upload(out, {(src / "Gói").string()}, {{"fmt", "zip"}, {"level", 1}});
         EXPECT_EQ(zip["st"], "failed") << zip.dump();  // its one file failed
         EXPECT_EQ(zip["ok"], 0) << zip.dump();
         EXPECT_EQ(zip["fails"], json::array({"Gói.zip: " + with_out(link_text("Gói.zip", "Gói.zip"), out)}))
             << zip.dump();
         return upload(out, {(src / "Gói").string()}, {{"fmt", "7z"}, {"level", 1}});
       },
       .ok = 1,
       .files = {{"Gói.7z", "*"}, {"Gói.7z.part", "someone's"}},
       .links = {"Gói.zip"},
       .check = [](const fs::path& out) { EXPECT_EQ(archive_entries(out / "Gói.7z"), "Gói/x.txt=x\n"); }},
  };

  // The sync, each mode over a side that holds links at its final and part
  // names, someone's "x.part", a file and a folder of one name, long names.
  // A link at a file's name goes to the run's trash like any file it
  // replaces (the trash folder's stamp shows as "S").
  auto with = [](std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  rows.push_back(Row{
      .name = "NAS sync up · links at a final name and at part names, someone's part file, long names",
      .plant = [&](const fs::path& out, const fs::path& src) {
        for (const char* f : {"a.txt", "b.txt", "d/e.txt"}) dir.write(fs::relative(src / f, dir.path()), f);
        dir.write(fs::relative(src / n255, dir.path()), "255");
        dir.write(fs::relative(src / viet, dir.path()), "viet");
        dir.write(fs::relative(src / "c.txt.part", dir.path()), "the user's own part");
        link(out / "b.txt");
        link_hidden_names(out);
        link_hidden_names(out / "d");
        dir.write(fs::relative(out / "a.txt.part", dir.path()), "someone's");
      },
      .run = [&](const fs::path& out, const fs::path& src) { return sync(src, out, "up"); },
      .ok = 5,
      .files = {{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"d/e.txt", "d/e.txt"}, {n255, "255"}, {viet, "viet"},
                {"a.txt.part", "someone's"}},
      .links = with(with(hidden_links(""), hidden_links("d")), {".brimvale_thung_rac/S/b.txt"})});
  rows.push_back(Row{
      .name = "NAS sync down · links at a final name and at part names, part files on both sides",
      .plant = [&](const fs::path& out, const fs::path& src) {
        for (const char* f : {"a.txt", "b.txt"}) dir.write(fs::relative(src / f, dir.path()), f);
        dir.write(fs::relative(src / n251, dir.path()), "251");
        dir.write(fs::relative(src / "x.part", dir.path()), "the NAS's");
        dir.write(fs::relative(out / "x.part", dir.path()), "mine");
        link(out / "a.txt");
        link_hidden_names(out);
      },
      .run = [&](const fs::path& out, const fs::path& src) { return sync(out, src, "down"); },
      .ok = 3,
      .files = {{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {n251, "251"}, {"x.part", "mine"}},
      .links = with(hidden_links(""), {".brimvale_thung_rac/S/a.txt"})});
  put_folder("SY", "Đồng bộ");
  put("SY1", "a.txt", "from Drive", "SY");
  put("SY2", n251, "251 from Drive", "SY");
  put("SY3", "x.part", "Drive's", "SY");
  rows.push_back(Row{
      .name = "Drive sync down · links at a final name and at part names, part files on both sides",
      .plant = [&](const fs::path& out, const fs::path&) {
        dir.write(fs::relative(out / "x.part", dir.path()), "mine");
        link(out / "a.txt");
        link_hidden_names(out);
      },
      .run = [&](const fs::path& out, const fs::path&) {
        return sync(out, {}, "down", {{"t", "drive"}, {"k", "g1"}, {"id", "SY"}, {"path", "Đồng bộ"}});
      },
      // Drive's "x.part" is left out like every part name (the local one stays).
      .ok = 2,
      .files = {{"a.txt", "from Drive"}, {n251, "251 from Drive"}, {"x.part", "mine"}},
      .links = with(hidden_links(""), {".brimvale_thung_rac/S/a.txt"})});
  rows.push_back(Row{
      .name = "NAS two-way sync · a file and a folder of one name",
      .plant = [&](const fs::path& out, const fs::path& src) {
        dir.write(fs::relative(src / "a", dir.path()), "the file a");
        dir.write(fs::relative(src / "k.txt", dir.path()), "k");
        dir.write(fs::relative(out / "a/b.txt", dir.path()), "inside a");
      },
      .run = [&](const fs::path& out, const fs::path& src) { return sync(src, out, "two"); },
      .ok = 1,
      .files = {{"a/b.txt", "inside a"}, {"k.txt", "k"}},
      .fails = {R"(Bỏ qua: "a" là tệp ở một bên, là thư mục ở bên kia)"}});

  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path out = dir / fmt::format("out-{}", ++n);
    const fs::path src = dir / fmt::format("src-{}", n);
    fs::create_directories(out);
    if (row.plant) row.plant(out, src);
    // Everything but the output folder and the program's own folders.
    auto rest = [&] {
      std::map<std::string, std::string> all;
      for (auto& [k, v] : snapshot(dir.path())) {
        if (k != out.filename().string() && !k.starts_with(out.filename().string() + "/") && !k.starts_with("data") &&
            !k.starts_with("tmp")) {
          all[k] = v;
        }
      }
      return all;
    };
    const auto before = rest();

    const json t = row.run(out, src);

    EXPECT_EQ(t["st"], row.st) << t.dump(2);
    if (row.st == "done") {
      EXPECT_EQ(t["ok"], row.ok) << t.dump(2);
      std::set<std::string> fails;
      for (const json& f : t["fails"]) fails.insert(f.get<std::string>());
      std::set<std::string> want;
      for (const std::string& f : row.fails) want.insert(with_out(f, out));
      EXPECT_EQ(fails, want) << t.dump(2);
    } else {
      EXPECT_EQ(t["result"], with_out(row.error, out)) << t.dump(2);
    }
    std::map<std::string, std::string> files;
    std::set<std::string> links;
    for (auto& [key, v] : snapshot(out)) {
      std::string k = key;
      if (k.starts_with(".brimvale_thung_rac/")) {
        const std::size_t slash = k.find('/', 20);
        k = slash == std::string::npos ? ".brimvale_thung_rac/S" : ".brimvale_thung_rac/S" + k.substr(slash);
      }
      if (v.starts_with("->")) {
        links.insert(k);
        EXPECT_EQ(v, "->" + victim.string()) << k;
      } else if (v != "/") {
        files[k] = row.files.contains(k) && row.files.at(k) == "*" ? "*" : v;
      }
    }
    EXPECT_EQ(files, row.files);
    EXPECT_EQ(links, row.links);
    EXPECT_EQ(rest(), before);
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_TRUE(files_below(dir / "tmp").empty()) << *files_below(dir / "tmp").begin();
    if (row.check) row.check(out);
  }
}

}  // namespace
}  // namespace brimvale::test
