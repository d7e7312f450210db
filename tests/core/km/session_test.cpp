// The stored session: restore at start, store after sign-in, forget at
// sign-out, on an in-memory store with every failure a real store can have,
// then through the real Secret Service, then with no Secret Service at all.
#include "core/km/session.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/fakes/account_server.hpp"

extern char** environ;

namespace brimvale {
namespace {

constexpr const char* kService = "vn.kelmora.brimvale";
constexpr const char* kUser = "kelmora";

AccountClient make_account(const std::string& server = "http://127.0.0.1:1") {
  return AccountClient(server, std::move(*HttpClient::create()));
}

TEST(SessionStore, RestoreTakesOnlyAReadableNonEmptySecret) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    MemorySecretStore::Faults faults;
    std::optional<std::string> session;
  } cases[] = {
      {"no entry", std::nullopt, {}, std::nullopt},
      {"empty secret", "", {}, std::nullopt},
      {"a token", "tok-1", {}, "tok-1"},
      {"store unavailable", "tok-1", {.unavailable = true}, std::nullopt},
      {"read refused", "tok-1", {.read_fails = true}, std::nullopt},
      // It goes into a header line: a line break there would start another header.
      {"a token with CR LF", "tok\r\nX-Injected: 1", {}, std::nullopt},
      {"a token with a tab", "tok\t1", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySecretStore store;
    if (c.stored) store.put(kService, kUser, *c.stored);
    store.set_faults(c.faults);
    auto account = make_account();
    account.set_session("stale");
    restore_session(account, store);
    EXPECT_EQ(account.session(), c.session);
    store.set_faults({});
    EXPECT_EQ(store.get(kService, kUser), c.stored);  // restore deletes nothing
  }
}

TEST(SessionStore, RememberWritesTheEntryOrKeepsTheSessionInMemoryOnly) {
  MemorySecretStore store;
  auto account = make_account();
  remember_session(account, store, "tok-2");
  EXPECT_EQ(account.session(), "tok-2");
  EXPECT_EQ(store.get(kService, kUser), "tok-2");

  MemorySecretStore refusing;
  refusing.set_faults({.write_fails = true});
  remember_session(account, refusing, "tok-3");
  EXPECT_EQ(account.session(), "tok-3");
  refusing.set_faults({});
  EXPECT_FALSE(refusing.get(kService, kUser));
}

TEST(SessionStore, ForgetIgnoresEveryFailureAndLeavesTheMemorySession) {
  MemorySecretStore store;
  store.put(kService, kUser, "tok");
  auto account = make_account();
  account.set_session("tok");
  forget_session(store);
  EXPECT_FALSE(store.get(kService, kUser));
  forget_session(store);  // second sign-out: nothing to delete
  store.set_faults({.unavailable = true});
  forget_session(store);
  EXPECT_EQ(account.session(), "tok");
}

// ---- the real Secret Service (make test runs an unlocked gnome-keyring) ----


// Runs in a child process whose session bus does not exist: the program starts
// signed out, signs in for this run only and still talks to the server.
TEST(SessionStoreLibsecret, ChildWithoutSecretService) {
  if (!std::getenv("BRIMVALE_NO_SECRET_CHILD")) GTEST_SKIP() << "run by WithoutSecretService...";
  fakes::FakeAccountServer server;
  auto store = system_secret_store();
  EXPECT_FALSE(credential_entry(*store));
  auto account = make_account(server.base_url());
  restore_session(account, *store);
  EXPECT_FALSE(account.signed_in());

  server.add_session("child-secret-token");
  remember_session(account, *store, "child-secret-token");
  EXPECT_TRUE(account.signed_in());
  auto me = account.api_call("brim_me", nlohmann::json::object(), true);
  EXPECT_TRUE(me) << me.error().text();
  forget_session(*store);
  EXPECT_TRUE(account.signed_in());
}

TEST(SessionStoreLibsecret, WithoutSecretServiceTheProgramSignsInForTheRunOnly) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("DISPLAY=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/brimvale-no-bus");
  env.emplace_back("BRIMVALE_NO_SECRET_CHILD=1");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  char out_path[] = "/tmp/brimvale-nosecret-XXXXXX";
  const int out = ::mkstemp(out_path);
  ASSERT_GE(out, 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, out, 2);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SessionStoreLibsecret.ChildWithoutSecretService";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(out_path);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
  EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("child-secret-token"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace brimvale
