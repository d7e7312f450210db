// Hostile input end to end: what a careful attacker of the running program
// would hand it (odd driver lines, planted files and folders, bad paths,
// redirecting servers, floods), each answered with the defaults, a clear error
// or a clear start-up stop within seconds, with nothing written outside the
// data folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/account_server.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::test {
namespace {

using nlohmann::json;

// Builds `depth` opening brackets followed by as many closing ones, so nested(3) is "[[[]]]": an
// array nested `depth` levels deep. With 100,000 the text is 200,000 bytes long.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each raw line is malformed in its own way and must get an error reply that echoes the expected
// id and starts with the expected text. Afterwards the driver must still answer boot and end with
// code 0.
TEST(HostileDriverLines, DeepOrOddLinesAreAnsweredAndTheDriverLivesOn) {
  TempDir home;
  Driver d(headless_path(), driver_env(home.path()));
  // `id` is null for a deep array, an object, and the NUL line. In the NUL case the line starts
  // with id 103, but none is echoed because the whole line is refused. A text id like "x" comes
  // back as it was sent.
  struct Case {
    const char* what;
    std::string line;
    json id;           // the id echoed back
    std::string err;   // the start of the error text
  };
  // Built once and used twice: once as the arguments and once as the id.
  const std::string deep = nested(100000);
  const Case cases[] = {
      {"arguments nested 100,000 deep", R"({"id":101,"cmd":"reveal","args":)" + deep + "}", 101,
       "Tham số `path`"},
      {"id nested 100,000 deep", R"({"id":)" + deep + R"(,"cmd":"nope"})", nullptr, "Không có lệnh nope"},
      {"id an object", R"({"id":{"a":1},"cmd":"nope"})", nullptr, "Không có lệnh nope"},
      {"id a text", R"({"id":"x","cmd":"nope"})", "x", "Không có lệnh nope"},
      {"cmd not a text", R"({"id":102,"cmd":7})", 102, "\"cmd\""},
      {"a NUL byte, then more", std::string(R"({"id":103,"cmd":"boot"})") + '\0' + "x", nullptr,
       "dòng vào không phải"},
  };
  for (const Case& c : cases) {
    // send_line writes the text as it stands, with no id framing added and no wait for a reply, so
    // the reply is picked out of lines() below.
    d.send_line(c.line);
    // Lines are handled in order on the driver's main loop, so the reply to a
    // following call comes right after the case's own.
    ASSERT_TRUE(d.call("tasks").contains("ok")) << c.what;
    // The last line is the reply to "tasks", so the case's own reply is the one before it.
    // ASSERT_GE keeps `size() - 2` from wrapping around when fewer than two lines came back.
    auto lines = d.lines();
    ASSERT_GE(lines.size(), 2u);
    const json& got = lines[lines.size() - 2];
    EXPECT_EQ(got["id"], c.id) << c.what;
    ASSERT_TRUE(got.contains("err")) << c.what << ": " << got.dump();
    // Only the start of the error is compared, since the text may go on with details.
    EXPECT_TRUE(got["err"].get<std::string>().starts_with(c.err)) << c.what << ": " << got.dump();
  }
  // Still answering.
  EXPECT_EQ(d.call("boot")["ok"]["ver"], "1.2.0");
  EXPECT_EQ(d.finish(), 0);
}

// Each path-taking command must refuse both a path containing a NUL byte and a relative or empty
// path. Measure must instead count such paths as nothing, and nothing may be created.
TEST(HostilePaths, EveryPathCommandRefusesNulAndRelativePaths) {
  TempDir home;
  TempDir work;
  work.write("x/keep.txt", "0123456789");
  const std::string root = work.path().string();
  // A one-character string holding a NUL byte. It is built this way because a string literal would
  // end at the NUL.
  const std::string nul(1, '\0');
  Driver d(headless_path(), driver_env(home.path()));
  struct Case {
    const char* what;
    const char* cmd;
    json args;
    std::string err;  // what the reply's error must hold
  };
  // The NUL sits in the middle of each path, after the real root. In the empty-parent case the
  // error ends right after the colon, because the path it names is "".
  const Case cases[] = {
      {"local_mkdir under a NUL", "local_mkdir", {{"parent", root + "/y" + nul + "/sub"}, {"name", "z"}},
       "Đường dẫn có ký tự NUL"},
      {"local_mkdir relative", "local_mkdir", {{"parent", "rel"}, {"name", "z"}},
       "Đường dẫn không phải đường dẫn tuyệt đối: rel"},
      {"local_mkdir empty parent", "local_mkdir", {{"parent", ""}, {"name", "z"}},
       "Đường dẫn không phải đường dẫn tuyệt đối: "},
      {"local_ls with a NUL", "local_ls", {{"path", root + nul + "/x"}}, "Đường dẫn có ký tự NUL"},
      {"local_ls relative", "local_ls", {{"path", "."}}, "Đường dẫn không phải đường dẫn tuyệt đối: ."},
      {"reveal with a NUL", "reveal", {{"path", root + "/x" + nul + ".jpg"}}, "Đường dẫn có ký tự NUL"},
      {"reveal relative", "reveal", {{"path", "x/keep.txt"}},
       "Đường dẫn không phải đường dẫn tuyệt đối: x/keep.txt"},
  };
  for (const Case& c : cases) {
    json r = d.call(c.cmd, c.args);
    ASSERT_TRUE(r.contains("err")) << c.what << ": " << r.dump();
    // Here `find` is used, unlike the prefix check in the test above, so the expected text may
    // appear anywhere in the error.
    EXPECT_NE(r["err"].get<std::string>().find(c.err), std::string::npos) << c.what << ": " << r.dump();
  }
  // measure never fails: such paths count as nothing.
  EXPECT_EQ(d.call("measure", {{"paths", {root + "/x/keep.txt" + nul + ".jpg", "x/keep.txt", "."}}})["ok"],
            json::array({0, 0}));
  // The one real path gives [1, 10], which matches the single 10-byte file "0123456789" written at
  // the top of this test.
  EXPECT_EQ(d.call("measure", {{"paths", {root + "/x/keep.txt"}}})["ok"], json::array({1, 10}));
  // Nothing was made, here or in the driver's current folder.
  EXPECT_FALSE(std::filesystem::exists(work.path() / "y"));
  // The relative names are checked against this test process's current folder.
  EXPECT_FALSE(std::filesystem::exists("rel"));
  EXPECT_FALSE(std::filesystem::exists("z"));
  EXPECT_EQ(d.finish(), 0);
}

// ---- stored files and the data folder ----

std::filesystem::path data_of(const TempDir& home) { return home.path() / "vn.kelmora.brimvale"; }

// What a hostile tree leaves at the name of a stored file.
enum class Plant { folder, fifo, dev_zero, huge, big_valid };

// Labels for SCOPED_TRACE, so a failure says which plant was used.
const char* plant_name(Plant p) {
  switch (p) {
    case Plant::folder: return "a folder";
    case Plant::fifo: return "a FIFO";
    case Plant::dev_zero: return "a link to /dev/zero";
    case Plant::huge: return "a 100 MB file";
    case Plant::big_valid: return "a valid 5 MiB file";
  }
  return "?";
}

// The ASSERT_EQ in the FIFO case can only return from this function, so the calling test carries
// on after a failed mkfifo. For huge, "{}" is written and the file is then stretched to 100u << 20
// = 104,857,600 bytes. For big_valid, the JSON is valid but its temp_dir holds 5u << 20 =
// 5,242,880 'x' bytes.
void plant(const std::filesystem::path& at, Plant p) {
  switch (p) {
    case Plant::folder:
      std::filesystem::create_directories(at / "inside");
      break;
    case Plant::fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Plant::dev_zero:
      std::filesystem::create_symlink("/dev/zero", at);
      break;
    case Plant::huge: {
      std::ofstream(at) << "{}";
      std::filesystem::resize_file(at, 100u << 20);  // sparse: cheap to make
      break;
    }
    case Plant::big_valid:
      std::ofstream(at) << R"({"threads":16,"temp_dir":")" << std::string(5u << 20, 'x') << "\"}";
      break;
  }
}

// Names directly in `dir`.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  // Lists only the first level of `dir`; it does not recurse.
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Two stored files times five plants gives ten runs, each in a fresh home. Every run must boot
// within 10 s with the defaults (threads 8, empty temp_dir). This holds even for the valid 5 MiB
// file, which sets threads to 16. Nothing may appear in the home except the data folder.
TEST(HostileStoredFiles, NonRegularOrHugeStoredFilesGiveTheDefaultsWithinSeconds) {
  for (const char* file : {"cfg.json", "sync.json"}) {
    for (Plant p : {Plant::folder, Plant::fifo, Plant::dev_zero, Plant::huge, Plant::big_valid}) {
      SCOPED_TRACE(std::string(file) + " as " + plant_name(p));
      TempDir home;
      std::filesystem::create_directories(data_of(home));
      // The data folder is made 0700 so that only the planted file differs from a normal start.
      std::filesystem::permissions(data_of(home), std::filesystem::perms::owner_all);
      plant(data_of(home) / file, p);
      Driver d(headless_path(), driver_env(home.path()));
      const auto start = std::chrono::steady_clock::now();
      // The 10-second wait is passed to the call itself, so a driver stuck on the FIFO or
      // /dev/zero fails the ASSERT instead of hanging.
      json boot = d.call("boot", json::object(), std::chrono::seconds(10));
      ASSERT_TRUE(boot.contains("ok")) << boot.dump().substr(0, 200);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_EQ(boot["ok"]["cfg"]["threads"], 8);
      EXPECT_EQ(boot["ok"]["cfg"]["temp_dir"], "");
      EXPECT_EQ(d.finish(), 0);
      EXPECT_EQ(names_in(home.path()), std::set<std::string>{"vn.kelmora.brimvale"});
    }
  }
}

// Each unreadable cfg.json must boot with the defaults and then be rewritten twice. The second
// rewrite must leave cfg.json.bad holding the original bytes, not the content of the first
// rewrite, and cfg.json must end with threads 32.
TEST(HostileStoredFiles, UnreadableSettingsAreKeptAsCfgJsonBadBeforeTheFirstRewrite) {
  const std::pair<const char*, std::string> cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"threads\":4}"},
      {"duplicate key", R"({"threads":4,"threads":4})"},
      {"trailing text", R"({"threads":4} and a note)"},
      {"NUL and garbage", std::string(R"({"threads":4})") + '\0' + "garbage"},
  };
  // A fresh home for each case, so no cfg.json.bad carries over from one case to the next.
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TempDir home;
    std::filesystem::create_directories(data_of(home));
    std::filesystem::permissions(data_of(home), std::filesystem::perms::owner_all);
    { std::ofstream(data_of(home) / "cfg.json", std::ios::binary) << bytes; }
    Driver d(headless_path(), driver_env(home.path()));
    EXPECT_EQ(d.call("boot")["ok"]["cfg"]["threads"], 8);
    EXPECT_EQ(d.call("cfg_set", {{"cfg", {{"threads", 16}}}})["ok"]["threads"], 16);
    EXPECT_EQ(d.call("cfg_set", {{"cfg", {{"threads", 32}}}})["ok"]["threads"], 32);
    EXPECT_EQ(d.finish(), 0);
    std::ifstream bad(data_of(home) / "cfg.json.bad", std::ios::binary);
    // The comparison is byte for byte, so the byte-order mark and the NUL must survive the move
    // into the .bad copy.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(bad)), std::istreambuf_iterator<char>()), bytes);
    std::ifstream now(data_of(home) / "cfg.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>());
    // The expected text has a space after the colon and a trailing comma. The file is therefore
    // expected in spaced form, with "threads" not as its last key.
    EXPECT_NE(text.find("\"threads\": 32,"), std::string::npos);
  }
  // A folder at the name cannot be kept: it is left as it is.
  TempDir home;
  // A folder sits at the settings name, with something inside it.
  std::filesystem::create_directories(data_of(home) / "cfg.json" / "inside");
  std::filesystem::permissions(data_of(home), std::filesystem::perms::owner_all);
  Driver d(headless_path(), driver_env(home.path()));
  EXPECT_EQ(d.call("cfg_set", {{"cfg", {{"threads", 16}}}})["ok"]["threads"], 16);
  EXPECT_EQ(d.finish(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(data_of(home) / "cfg.json" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(data_of(home) / "cfg.json.bad"));
}

// A run of the headless driver with no input: its exit code and what it wrote to stderr.
struct HeadlessRun {
  // Stays -1 when the spawn fails or the child does not exit normally.
  int code = -1;
  std::string err;
};

// Starts the driver with stdin and stdout on /dev/null, so it reads end of input at once. Its
// stderr is collected through a pipe until EOF, then the child is reaped. The environment is this
// process's own, with each entry of `env` set, or removed when it holds no value.
HeadlessRun run_headless(const DriverEnv& env) {
  std::vector<std::string> strings;
  std::map<std::string, std::string> merged;
  // Environment entries without '=' are skipped.
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    const auto eq = s.find('=');
    if (eq != std::string::npos) merged[s.substr(0, eq)] = s.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      merged[k] = *v;
    } else {
      merged.erase(k);
    }
  }
  // `merged` is a std::map, so names reach the child sorted and each appears once. `envp` points
  // into `strings`, which must outlive the spawn.
  for (const auto& [k, v] : merged) strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  int err_pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the child. Only the dup2 copy on fd 2 stays open across
  // exec. If pipe2 fails, the result has code -1.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::string exe = headless_path();
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(err_pipe[1]);
  // The write end was closed in the parent just above, so the read loop ends at EOF once the
  // child's stderr closes.
  HeadlessRun out;
  if (rc != 0) {
    ::close(err_pipe[0]);
    return out;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) out.err.append(buf, static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit gives a code; a child ended by a signal gives -1.
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(HostileDataFolder, AFolderAnotherUserOwnsOrSomethingPlantedInItStopsStartUp) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string why;
  };
  // In the third case the data folder is moved aside, given to uid 12345, and replaced by a link
  // to it. The reason given is the same as for a folder owned outright, so the link's target is
  // what gets judged.
  const Case cases[] = {
      {"another user's", [](const std::filesystem::path& d) { ASSERT_EQ(::chown(d.c_str(), 12345, 12345), 0); },
       "thư mục thuộc về người dùng khác"},
      {"a file of another user's in a folder others could write",
       [](const std::filesystem::path& d) {
         ::chmod(d.c_str(), 0777);
         ASSERT_EQ(::chown((d / "cfg.json").c_str(), 12345, 12345), 0);
       },
       "cfg.json thuộc về người dùng khác"},
      {"a link to another user's folder",
       [](const std::filesystem::path& d) {
         const std::filesystem::path theirs = d.string() + "-theirs";
         std::filesystem::rename(d, theirs);
         ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
         std::filesystem::create_directory_symlink(theirs, d);
       },
       "thư mục thuộc về người dùng khác"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    std::filesystem::create_directories(data_of(home));
    ::chmod(data_of(home).c_str(), 0700);
    // What the other user planted: a server of theirs.
    std::ofstream(data_of(home) / "cfg.json") << R"({"server":"http://127.0.0.1:9"})";
    // Runs after cfg.json is written, so the second case can change that file's owner.
    c.make(data_of(home));
    HeadlessRun r = run_headless(driver_env(home.path()));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "brimvale-headless: Thư mục dữ liệu " + data_of(home).string() + " không an toàn: " + c.why + "\n");
  }
  // A private folder starts as always.
  TempDir home;
  // A home with no data folder yet: the driver must exit 0 and create the folder with exactly
  // 0700.
  HeadlessRun ok = run_headless(driver_env(home.path()));
  EXPECT_EQ(ok.code, 0) << ok.err;
  // Masking with perms::all drops the setuid, setgid and sticky bits before the comparison.
  EXPECT_EQ(std::filesystem::status(data_of(home)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// For both 0777 and 0770, start-up goes on with code 0 and prints a one-line notice. The folder is
// reset to 0700, and cfg.json goes from 0666 to 0644 (owner read-write, group and others read
// only).
TEST(HostileDataFolder, AFolderOfTheUsersOwnThatOthersCouldWriteIsClosedAgainAndSaidSo) {
  for (mode_t mode : {mode_t{0777}, mode_t{0770}}) {
    SCOPED_TRACE(mode);
    TempDir home;
    std::filesystem::create_directories(data_of(home));
    std::ofstream(data_of(home) / "cfg.json") << R"({"threads":5})";
    ::chmod(data_of(home).c_str(), mode);
    ::chmod((data_of(home) / "cfg.json").c_str(), 0666);
    HeadlessRun r = run_headless(driver_env(home.path()));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Thư mục dữ liệu " + data_of(home).string() +
                         " để người dùng khác ghi được: đã đặt lại để chỉ mình bạn ghi được (0700).\n");
    EXPECT_EQ(std::filesystem::status(data_of(home)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(data_of(home) / "cfg.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
}

// A link the user made to a folder of their own is followed: settings are saved through it into
// the target, and the link itself stays a link.
TEST(HostileDataFolder, ALinkTheUserMadeToAFolderOfTheirsIsUsed) {
  TempDir home;
  TempDir elsewhere;
  std::filesystem::create_directories(data_of(home).parent_path());
  std::filesystem::create_directory_symlink(elsewhere.path(), data_of(home));
  Driver d(headless_path(), driver_env(home.path()));
  nlohmann::json cfg = d.call("boot")["ok"]["cfg"];
  cfg["threads"] = 7;
  ASSERT_TRUE(d.call("cfg_set", {{"cfg", cfg}}).contains("ok"));
  EXPECT_EQ(d.finish(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(data_of(home)));
  EXPECT_TRUE(std::filesystem::exists(elsewhere.path() / "cfg.json"));
}

TEST(HostileDataFolder, PlantedTemporaryNameIsNeverWrittenThroughAndLeftoversGo) {
  TempDir home;
  TempDir outside;
  std::filesystem::create_directories(data_of(home));
  ::chmod(data_of(home).c_str(), 0700);
  // Leftovers of a killed write (a process id that cannot exist).
  std::ofstream(data_of(home) / ".cfg.json.tmp-4194305") << "half";
  // The link is planted only after the driver starts, because its name carries the driver's pid.
  Driver d(headless_path(), driver_env(home.path()));
  // A link planted at the very name this process writes through.
  std::filesystem::create_symlink(outside.path() / "victim",
                                  data_of(home) / (".cfg.json.tmp-" + std::to_string(d.pid())));
  EXPECT_EQ(d.call("cfg_set", {{"cfg", {{"threads", 16}}}})["ok"]["threads"], 16);
  EXPECT_EQ(d.finish(), 0);
  // symlink_status looks at the name itself, so even a dangling entry at "victim" would count.
  // Nothing may be created behind the link.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside.path() / "victim")));
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  // Both the planted link and the leftover temporary file must be gone, leaving only cfg.json and
  // "sync".
  EXPECT_EQ(names_in(data_of(home)), (std::set<std::string>{"cfg.json", "sync"}));
  // The rewritten cfg.json ends up 0600.
  EXPECT_EQ(std::filesystem::status(data_of(home) / "cfg.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// ---- floods ----

// A script that starts the headless driver under a user id of its own whose
// process limit is `nproc`, so threads run out long before the machine's do.
std::string limited_driver(const TempDir& dir, uid_t uid, int nproc) {
  // prlimit sets both the soft and hard process limits to `nproc`. setpriv then switches the real
  // and effective ids to `uid`, drops supplementary groups and execs the driver. The script is
  // 0755, so it stays runnable once the ids change.
  const auto path = dir.path() / "limited-driver";
  std::ofstream(path) << "#!/bin/sh\nexec prlimit --nproc=" << nproc << ":" << nproc
                      << " setpriv --reuid=" << uid << " --regid=" << uid << " --clear-groups -- "
                      << headless_path() << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return path.string();
}

TEST(HostileFlood, SlowCallsUnderAProcessLimitAreEachAnsweredWithoutAnAbort) {
  // Root is needed to chown the home to another uid and to switch ids through setpriv.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the driver under a user id of its own";
  fakes::FakeAccountServer server;
  // Every brim_poll is answered with st "wait", but only after 300 ms, so the calls pile up while
  // in flight.
  fakes::FakeReply slow = fakes::FakeReply::json(200, {{"st", "wait"}});
  slow.delay = std::chrono::milliseconds(300);
  server.script("brim_poll", slow);

  TempDir dir;
  // The uid falls in 62000–64999 and is derived from this process's pid. The process limit counts
  // all processes of a uid, so separate runs should not share one.
  const uid_t uid = 62000 + static_cast<uid_t>(::getpid() % 3000);
  // The folder is made 0711, so the other uid can pass through it to its home.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  const auto home = dir.path() / "home";
  std::filesystem::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), uid, uid), 0);
  Driver d(limited_driver(dir, uid, 40), driver_env(home, {{"BRIMVALE_SERVER", server.base_url()}}));
  ASSERT_EQ(d.call("boot")["ok"]["ver"], "1.2.0");

  constexpr int kCalls = 500;
  std::vector<int> ids;
  // send returns the call's id without waiting, so all 500 calls are in flight before any reply is
  // read.
  for (int i = 0; i < kCalls; ++i) ids.push_back(d.send("login_poll", {{"dc", "dc-" + std::to_string(i)}}));
  int waited = 0;
  int refused = 0;
  for (int id : ids) {
    // Each reply may take up to 60 s.
    auto r = d.reply(id, std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << "no reply to call " << id;
    if (r->contains("ok")) {
      // A poll that is still waiting answers ok with null.
      EXPECT_TRUE((*r)["ok"].is_null()) << r->dump();
      ++waited;
    } else {
      // Refusals must come from failing to create a thread, not from a crash or some other error.
      EXPECT_TRUE((*r)["err"].get<std::string>().starts_with(
          "Lệnh login_poll không chạy được: Không tạo được luồng mới: "))
          << r->dump();
      ++refused;
    }
  }
  // Every call must be answered in one of the two ways.
  EXPECT_EQ(waited + refused, kCalls);
  // The split between waited and refused varies from run to run, so it is printed rather than
  // checked.
  std::fprintf(stderr, "flood: %d waited, %d refused\n", waited, refused);
  // Still whole afterwards.
  EXPECT_EQ(d.call("boot")["ok"]["ver"], "1.2.0");
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace brimvale::test
