// brimvale-sync-kill-loop: sync runs killed with SIGKILL at random moments,
// round after round, and what must hold after each (test tool; `make
// sync-kill-loop` runs it).
//
//   brimvale-sync-kill-loop [--rounds N] [--seed S] [--mode M]... [--work DIR]
//                           [--headless PATH] [--max-kib K]
//
// Modes: nas-two, nas-up, nas-down (NAS pairs with deletions on) and
// drive-two (a two-way Drive pair against the fake Drive, deletions on). Each
// round of a mode:
//   1. the user changes both sides a little (new files, edits, a deletion);
//      new files take names with a backslash now and then, and times before
//      1970, 1970 itself, and times past what the file system keeps (Drive's
//      9999-12-31 among them);
//   2. the program (brimvale-headless) starts the pair's run and is killed
//      with SIGKILL at a random moment of it (the runs of the last rounds
//      tell how long a run takes);
//   3. the program starts again and runs the pair until it has nothing to do
//      (at most four runs).
// Then it checks:
//   - no user file is lost: every content the user had on either side before
//     the round, and every one written in step 1, is on a side or in a trash
//     (the trash folders, Drive's trash);
//   - nothing is torn: every file on both sides and in the trash holds a
//     content the user wrote, whole;
//   - the state file reads as a JSON object;
//   - the run converged: its last result is "Đã đồng bộ (…)", one more run
//     finds nothing to do either, and the two sides hold the same files (the
//     mirror of the mode);
//   - no staged part remains (the start-up sweep clears the killed run's).
// It prints one line per failed check and a summary per mode, and exits 1
// when any check failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/fakes/account_server.hpp"
#include "tests/fakes/google_server.hpp"
#include "tests/support/driver.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kFolderMime = "application/vnd.google-apps.folder";

// rel -> content
using Files = std::map<std::string, std::string>;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& content, std::int64_t mtime) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Every regular file below `root`; with `trash` false the trash folder is left out.
Files tree(const fs::path& root, bool trash) {
  Files out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (!trash && rel == ".brimvale_thung_rac") {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code ec;
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) out[rel] = slurp(it->path());
  }
  return out;
}

bool is_staged(const std::string& rel) {
  const std::string name = fs::path(rel).filename();
  return name.starts_with(".brimvale-") && name.ends_with(".part");
}

struct Side {
  Files current;  // the files the user sees (trash left out)
  std::set<std::string> kept;  // contents anywhere, the trash included
};

struct Options {
  int rounds = 100;
  int max_kib = 1024;  // the largest file written
  unsigned seed = 1;
  std::vector<std::string> modes;
  fs::path work;
  std::string headless;
};

class Loop {
 public:
  Loop(const Options& opt, std::string mode) : opt_(opt), mode_(std::move(mode)), rng_(opt.seed) {
    dir_ = opt.work / mode_;
    fs::remove_all(dir_);
    local_ = dir_ / "local";
    nas_ = dir_ / "nas";
    data_ = dir_ / "data";
    fs::create_directories(local_);
    fs::create_directories(nas_);
    fs::create_directories(dir_ / "tmp");
    drive_ = mode_.starts_with("drive");
    if (drive_) {
      google_ = std::make_unique<fakes::FakeGoogle>();
      account_ = std::make_unique<fakes::FakeAccountServer>();
      google_->set_token_check([this](const std::string& t) { return account_->google_token_valid(t); });
      account_->set_me({{"name", "Lan"},
                        {"email", "lan@example.test"},
                        {"acc", json::array({{{"em", "a@example.test"}, {"k", "g1"}, {"dr", 1}}})}});
      google_->put_file(fakes::DriveFile{.id = "D1", .meta = {{"name", "Đồng bộ"}, {"mimeType", kFolderMime}}});
    }
  }

  // Runs the rounds; the number of failed checks.
  int run() {
    seed_files();
    start();
    json pair = {{"id", ""}, {"name", "vòng"}, {"local", local_.string()}, {"del", true},
                 {"mode", mode_ == "nas-up" ? "up" : mode_ == "nas-down" ? "down" : "two"}};
    pair["dest"] = drive_ ? json{{"t", "drive"}, {"k", "g1"}, {"id", "D1"}, {"path", "Đồng bộ"}}
                          : json{{"t", "nas"}, {"path", nas_.string()}};
    json saved = driver_->call("sync_save", {{"pair", pair}});
    if (!saved.contains("ok")) return report("sync_save: " + saved.dump());
    id_ = saved["ok"];
    settle("the first runs");
    double run_ms = last_work_ms_ > 0 ? last_work_ms_ : 50;
    for (int round = 1; round <= opt_.rounds; ++round) {
      round_ = round;
      const std::set<std::string> must_stay = live_contents();
      std::set<std::string> written = change_both_sides();
      std::set<std::string> expected = must_stay;
      expected.insert(written.begin(), written.end());
      for (const std::string& c : overwritten_) expected.erase(c);
      overwritten_.clear();
      // The killed run.
      state_before_ = slurp(data_ / "vn.kelmora.brimvale" / "sync" / (id_ + ".json"));
      json started = driver_->call("sync_run", {{"id", id_}});
      if (!started.contains("ok")) {
        report("sync_run: " + started.dump());
        start();
        continue;
      }
      std::uniform_real_distribution<double> when(0.0, std::max(2.0, run_ms * 0.7));
      const double wait = when(rng_);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(wait * 1000)));
      driver_.reset();  // SIGKILL, reaped
      // Mid-run when the run had not written its state yet (the last thing it does).
      const fs::path state = data_ / "vn.kelmora.brimvale" / "sync" / (id_ + ".json");
      kills_ += state_before_ == slurp(state) ? 1 : 0;
      start();
      settle(fmt::format("round {}", round));
      if (last_work_ms_ > 0) run_ms = (run_ms * 3 + last_work_ms_) / 4;
      check(expected);
      if (round % 10 == 0) {
        std::printf("%s: %d rounds so far, %d killed mid-run, %d failed checks\n", mode_.c_str(), round, kills_,
                    failures_);
        std::fflush(stdout);
      }
    }
    driver_.reset();
    std::printf("%s: %d rounds, %d killed mid-run, %d failed checks, %d runs after the kills\n", mode_.c_str(),
                opt_.rounds, kills_, failures_, settle_runs_);
    return failures_;
  }

 private:
  std::string content(const std::string& rel) {
    // Unique, and long enough (up to --max-kib) that a copy takes a while.
    std::uniform_int_distribution<int> size(16, opt_.max_kib << 10);
    std::string c = fmt::format("{}|{}|{}|", mode_, rel, ++serial_);
    c.resize(static_cast<std::size_t>(size(rng_)), static_cast<char>('a' + serial_ % 26));
    all_written_.insert(key(c));
    return c;
  }
  std::int64_t next_time() { return 1700000000 + 10 * ++clock_; }
  // The time of a new file: mostly the next one, now and then one the sides
  // keep in their own ways.
  std::int64_t new_file_time() {
    std::uniform_int_distribution<int> pick(0, 9);
    switch (pick(rng_)) {
      case 0: return 0;
      case 1: return -86400 * 365 * 20 - 10 * ++clock_;        // the 1950s
      case 2: return kFarTime;                                // 9999-12-31T23:59:59Z (ext4 keeps 2446)
      default: return next_time();
    }
  }
  static constexpr std::int64_t kFarTime = 253402300799;
  // A new file's name: now and then with a backslash, an ordinary character here.
  std::string new_name(const std::string& stem) {
    std::uniform_int_distribution<int> pick(0, 3);
    return pick(rng_) == 0 ? "back\\" + stem : stem;
  }
  static std::size_t key(const std::string& c) { return c.size() * 1000003u + std::hash<std::string>{}(c); }

  void seed_files() {
    for (int i = 0; i < 12; ++i) {
      const std::string rel = fmt::format("{}/f{}.bin", i % 3 == 0 ? "Ảnh" : i % 3 == 1 ? "Tài liệu/2024" : ".", i);
      const std::string r = fs::path(rel).lexically_normal().string();
      if (i % 2 == 0) {
        write_file(local_ / r, content(r), next_time());
      } else {
        put_remote(r, content(r));
      }
    }
  }

  // A file written on the destination side, as the user (or another device) would.
  void put_remote(const std::string& rel, const std::string& c, std::optional<std::int64_t> t = std::nullopt) {
    if (!t) t = next_time();
    if (!drive_) return write_file(nas_ / rel, c, *t);
    // Drive side: top-level files only (the program makes the folders of what it uploads).
    const std::string name = fs::path(rel).filename();
    for (const auto& f : google_->files()) {
      if (f.meta.value("name", "") == name && f.meta.value("trashed", false) == false &&
          f.meta.contains("parents") && f.meta["parents"] == json::array({"D1"})) {
        auto edited = f;
        edited.content = c;
        edited.meta["modifiedTime"] = rfc3339(*t);
        google_->put_file(edited);
        return;
      }
    }
    google_->put_file(fakes::DriveFile{.id = google_->next_id(),
                                       .meta = {{"name", name}, {"parents", {"D1"}}, {"modifiedTime", rfc3339(*t)}},
                                       .content = c});
  }

  static std::string rfc3339(std::int64_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
  }

  // rel -> content of the destination (Drive: its folder tree, trash left out).
  Files remote(bool with_trash) {
    if (!drive_) return tree(nas_, with_trash);
    Files out;
    std::map<std::string, std::pair<std::string, std::string>> folders;  // id -> (parent, name)
    const auto all = google_->files();
    for (const auto& f : all) {
      if (f.meta.value("mimeType", "") == kFolderMime && f.id != "D1") {
        folders[f.id] = {f.meta["parents"][0], f.meta.value("name", "")};
      }
    }
    auto path_of = [&](std::string parent, std::string name) -> std::optional<std::string> {
      std::string rel = name;
      for (int depth = 0; parent != "D1"; ++depth) {
        auto it = folders.find(parent);
        if (it == folders.end() || depth > 32) return std::nullopt;
        rel = it->second.second + "/" + rel;
        parent = it->second.first;
      }
      return rel;
    };
    for (const auto& f : all) {
      if (f.meta.value("mimeType", "") == kFolderMime || !f.meta.contains("parents")) continue;
      const bool trashed = f.meta.value("trashed", false);
      if (trashed && !with_trash) continue;
      auto rel = path_of(f.meta["parents"][0], f.meta.value("name", ""));
      if (!rel) continue;
      std::string body = google_->content(f.id).value_or(f.content);
      out[(trashed ? "(trash)/" : "") + *rel + (trashed ? "#" + f.id : "")] = std::move(body);
    }
    return out;
  }

  std::set<std::string> live_contents() {
    std::set<std::string> out;
    for (const auto& [rel, c] : tree(local_, false)) out.insert(c);
    for (const auto& [rel, c] : remote(false)) out.insert(c);
    return out;
  }

  // Step 1: a few changes on each side. The contents written.
  std::set<std::string> change_both_sides() {
    std::set<std::string> written;
    std::uniform_int_distribution<int> pick(0, 99);
    auto local_files = tree(local_, false);
    // Local: one or two new files, an edit, sometimes a deletion.
    for (int i = 0, n = 2 + pick(rng_) % 3; i < n; ++i) {
      const std::string rel =
          fmt::format("{}/{}", pick(rng_) % 2 ? "Ảnh" : "Mới", new_name(fmt::format("r{}-{}.bin", round_, i)));
      const std::string c = content(rel);
      write_file(local_ / rel, c, new_file_time());
      written.insert(c);
    }
    if (!local_files.empty()) {
      auto it = std::next(local_files.begin(), pick(rng_) % local_files.size());
      const std::string c = content(it->first);
      overwritten_.insert(it->second);
      write_file(local_ / it->first, c, next_time());
      written.insert(c);
      if (pick(rng_) < 30 && local_files.size() > 8) {
        auto gone = std::next(local_files.begin(), pick(rng_) % local_files.size());
        if (gone != it) {
          fs::remove(local_ / gone->first);
          overwritten_.insert(gone->second);
        }
      }
    }
    // The destination: a new file, sometimes an edit of a file the local side
    // did not touch this round.
    {
      const std::string rel = new_name(fmt::format("r{}-nas.bin", round_));
      const std::string c = content(rel);
      put_remote(rel, c, new_file_time());
      written.insert(c);
    }
    if (!drive_ && pick(rng_) < 50) {
      auto nas_files = tree(nas_, false);
      for (const auto& [rel, c] : nas_files) {
        if (local_files.contains(rel) && tree(local_, false)[rel] != local_files[rel]) continue;
        const std::string edited = content(rel);
        overwritten_.insert(c);
        write_file(nas_ / rel, edited, next_time());
        written.insert(edited);
        break;
      }
    }
    return written;
  }

  void start() {
    std::map<std::string, std::optional<std::string>> env = {
        {"XDG_DATA_HOME", data_.string()},
        {"TMPDIR", (dir_ / "tmp").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimvale-test-bus"}};
    if (drive_) {
      env["BRIMVALE_SERVER"] = account_->base_url();
      env["BRIMVALE_DRIVE_BASE"] = google_->base();
      env["BRIMVALE_PHOTOS_BASE"] = google_->base();
    }
    driver_ = std::make_unique<Driver>(opt_.headless, env);
    if (!drive_) return;
    const json login = driver_->call("login_start");
    const std::string dc = login["ok"]["dc"];
    account_->approve(dc, fmt::format("sess-{}", ++sessions_));
    if (!driver_->call("login_poll", {{"dc", dc}}).contains("ok")) report("sign-in failed");
  }

  json task(std::uint64_t id) {
    const json all = driver_->call("tasks");
    for (const json& t : all.value("ok", json::array())) {
      if (t["id"] == id) return t;
    }
    return nullptr;
  }
  static bool is_final(const json& t) {
    return t.is_object() && (t["st"] == "done" || t["st"] == "failed" || t["st"] == "cancelled");
  }

  // One whole run; its task at the end.
  // One whole run; its task at the end. `last_run_ms_` becomes the time from
  // the start to the state file's change (the run's last write), or to the
  // task's end when the state did not change.
  json run_to_end() {
    const fs::path state = data_ / "vn.kelmora.brimvale" / "sync" / (id_ + ".json");
    const std::string before = slurp(state);
    const auto begun = Clock::now();
    json started = driver_->call("sync_run", {{"id", id_}});
    if (!started.contains("ok")) return started;
    const std::uint64_t id = started["ok"];
    std::optional<double> written;
    auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - begun).count(); };
    for (auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end;) {
      for (int i = 0; i < 20 && !written; ++i) {
        if (slurp(state) != before) written = since();
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
      // One snapshot, looked at and returned: a second look could see the
      // run end that this one did not.
      const json t = task(id);
      if (is_final(t)) {
        last_run_ms_ = written.value_or(since());
        return t;
      }
    }
    return json{{"result", "never ended"}};
  }

  // Step 3: runs until there is nothing to do.
  void settle(const std::string& when) {
    json t;
    last_work_ms_ = 0;
    for (int i = 0; i < 4; ++i) {
      t = run_to_end();
      ++settle_runs_;
      if (t.value("result", "").starts_with("Đồng bộ xong")) last_work_ms_ = last_run_ms_;
      if (t.value("result", "").starts_with("Đã đồng bộ (")) {
        // Settled means settled: the next run finds nothing to do either.
        const json again = run_to_end();
        ++settle_runs_;
        if (!again.value("result", "").starts_with("Đã đồng bộ (")) {
          report(fmt::format("{}: a run after the settled one did work: {}", when, again.dump()));
        }
        return;
      }
    }
    report(fmt::format("{}: no convergence after 4 runs: {}", when, t.dump()));
  }

  void check(const std::set<std::string>& expected) {
    const Files local_all = tree(local_, true);
    const Files remote_all = remote(true);
    std::set<std::string> anywhere;
    for (const auto& [rel, c] : local_all) anywhere.insert(c);
    for (const auto& [rel, c] : remote_all) anywhere.insert(c);
    for (const std::string& c : expected) {
      if (!anywhere.contains(c)) report(fmt::format("lost: {}", c.substr(0, c.find('|', c.find('|') + 1))));
    }
    const std::string prefix = mode_ + "|";
    for (const Files* side : {&local_all, &remote_all}) {
      for (const auto& [rel, c] : *side) {
        if (is_staged(rel)) {
          report("staged part left: " + rel);
          continue;
        }
        // A content is "<mode>|<rel>|<n>|" padded to its length with one letter.
        const std::size_t head = c.find('|', c.find('|', prefix.size()) + 1);
        const bool whole = c.starts_with(prefix) && head != std::string::npos && c.size() >= head + 1 &&
                           std::all_of(c.begin() + static_cast<long>(head) + 1, c.end(),
                                       [&](char ch) { return ch == c.back(); });
        if (!whole || !all_written_.contains(key(c))) {
          report("torn or unknown content at " + rel);
        }
      }
    }
    const Files l = tree(local_, false);
    Files r = remote(false);
    if (l != r) {
      std::set<std::string> lk, rk;
      for (const auto& [k, v] : l) lk.insert(k);
      for (const auto& [k, v] : r) rk.insert(k);
      report(fmt::format("sides differ ({} here, {} there)", lk.size(), rk.size()));
    }
    const fs::path state = data_ / "vn.kelmora.brimvale" / "sync" / (id_ + ".json");
    const json s = json::parse(slurp(state), nullptr, false);
    if (!s.is_object()) report("state file does not read: " + state.string());
  }

  int report(const std::string& what) {
    ++failures_;
    std::printf("%s round %d: %s\n", mode_.c_str(), round_, what.c_str());
    std::fflush(stdout);
    return failures_;
  }

 public:
  // Every content written, by size and hash, to tell a whole one from a torn one.
  std::set<std::size_t> all_written_;

 private:
  const Options& opt_;
  std::string mode_;
  std::mt19937 rng_;
  fs::path dir_, local_, nas_, data_;
  bool drive_ = false;
  std::unique_ptr<fakes::FakeGoogle> google_;
  std::unique_ptr<fakes::FakeAccountServer> account_;
  std::unique_ptr<Driver> driver_;
  std::string id_;
  std::set<std::string> overwritten_;
  int round_ = 0, kills_ = 0, failures_ = 0, settle_runs_ = 0, sessions_ = 0;
  std::uint64_t serial_ = 0;
  std::int64_t clock_ = 0;
  double last_run_ms_ = 50;
  double last_work_ms_ = 0;  // the last run of step 3 that had work to do
  std::string state_before_;
};

}  // namespace
}  // namespace brimvale::test

int main(int argc, char** argv) {
  using namespace brimvale::test;
  Options opt;
  opt.work = std::filesystem::temp_directory_path() / fmt::format("brimvale-kill-loop-{}", ::getpid());
  opt.headless = headless_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--rounds") {
      opt.rounds = std::atoi(value().c_str());
    } else if (a == "--seed") {
      opt.seed = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (a == "--mode") {
      opt.modes.push_back(value());
    } else if (a == "--max-kib") {
      opt.max_kib = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--work") {
      opt.work = value();
    } else if (a == "--headless") {
      opt.headless = value();
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--seed S] [--mode nas-two|nas-up|nas-down|drive-two]... "
                           "[--work DIR] [--headless PATH] [--max-kib K]\n", argv[0]);
      return 2;
    }
  }
  if (opt.modes.empty()) opt.modes = {"nas-two", "nas-up", "nas-down", "drive-two"};
  int failed = 0;
  for (const std::string& m : opt.modes) {
    Loop loop(opt, m);
    failed += loop.run();
  }
  std::filesystem::remove_all(opt.work);
  return failed == 0 ? 0 : 1;
}
