// Device-code sign-in through the dispatcher: the session is stored once per
// sign-in, however often the page asks about the same device code.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "tests/fakes/account_server.hpp"
#include "tests/support/app_fixture.hpp"

namespace brimvale {
namespace {

using Json = nlohmann::json;

// The in-memory store, counting the writes made through its entries (each of
// which may be the desktop keyring's prompt on a real desktop).
class CountingStore final : public SecretStore {
 public:
  Result<std::unique_ptr<SecretEntry>> entry(std::string service, std::string user) override {
    auto inner = store_.entry(std::move(service), std::move(user));
    if (!inner) return fail(std::move(inner.error()));
    return std::unique_ptr<SecretEntry>(new Counted(std::move(*inner), writes_));
  }
  int writes() const { return writes_.load(); }
  MemorySecretStore& inner() { return store_; }

 private:
  class Counted final : public SecretEntry {
   public:
    Counted(std::unique_ptr<SecretEntry> e, std::atomic<int>& n) : e_(std::move(e)), n_(n) {}
    Result<std::string> read() override { return e_->read(); }
    Result<void> write(std::string_view secret) override {
      ++n_;
      return e_->write(secret);
    }
    Result<void> remove() override { return e_->remove(); }

   private:
    std::unique_ptr<SecretEntry> e_;
    std::atomic<int>& n_;
  };
  MemorySecretStore store_;
  std::atomic<int> writes_{0};
};

struct SignIn : test::AppTest {
  fakes::FakeAccountServer server;
  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();

  std::map<std::string, std::string> app_vars() override { return {{"BRIMVALE_SERVER", server.base_url()}}; }
  void SetUp() override {
    test::AppTest::SetUp();
    app->secrets = store;
    server.set_me({{"name", "Lan"}, {"email", "lan@example.test"}, {"acc", Json::array()}});
  }
  std::string start() {
    auto st = call("login_start");
    EXPECT_TRUE(st) << st.error();
    return st ? (*st)["dc"].get<std::string>() : std::string();
  }
};

TEST_F(SignIn, APollForAnAnsweredDeviceCodeGivesTheSameAccountAndStoresNothing) {
  const std::string dc = start();
  server.approve(dc, "sess-1");
  auto first = call("login_poll", {{"dc", dc}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["name"], "Lan");
  EXPECT_EQ(store->writes(), 1);

  // Polls the page had already sent, arriving after the answer, one after
  // another and several at once.
  auto again = call("login_poll", {{"dc", dc}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  std::vector<std::future<ReplyValue>> at_once;
  for (int i = 0; i < 6; ++i) {
    at_once.push_back(std::async(std::launch::async, [&] { return call("login_poll", {{"dc", dc}}); }));
  }
  for (auto& f : at_once) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *first);
  }
  EXPECT_EQ(store->writes(), 1);
  EXPECT_EQ(server.count("brim_poll"), 1u);
  EXPECT_EQ(store->inner().get("vn.kelmora.brimvale", "kelmora"), "sess-1");
}

TEST_F(SignIn, ANewSignInAfterSigningOutIsStoredAgain) {
  const std::string dc = start();
  server.approve(dc, "sess-1");
  ASSERT_TRUE(call("login_poll", {{"dc", dc}}));
  ASSERT_TRUE(call("logout"));
  // The old code no longer answers for the user once they signed out: the
  // server is asked, and the session it names was ended with the sign-out.
  EXPECT_FALSE(call("login_poll", {{"dc", dc}}));
  EXPECT_EQ(server.count("brim_poll"), 2u);
  EXPECT_FALSE(app->account->signed_in());

  const std::string dc2 = start();
  server.approve(dc2, "sess-2");
  auto second = call("login_poll", {{"dc", dc2}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(store->inner().get("vn.kelmora.brimvale", "kelmora"), "sess-2");
  EXPECT_TRUE(app->account->signed_in());
}

}  // namespace
}  // namespace brimvale
