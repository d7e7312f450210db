// The window around the real application: the page's calls reach the
// program's dispatcher and the close guard decides about closing.
#include <gtest/gtest.h>

#include "tests/support/requires.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/quit.hpp"
#include "core/task/task.hpp"
#include "platform/os/secret_store.hpp"
#include "tests/desktop/desktop_support.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::page_call;
using testing::pump_until;
namespace fs = std::filesystem;

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BRIMVALE_REQUIRE_ENV(testing::gtk_ready(), "no display");
    data_home = fs::temp_directory_path() / ("brimvale-wiring-" + std::to_string(::getpid()));
    fs::create_directories(data_home);
    AppEnv env;
    std::string home = data_home.string();
    env.getenv = [home](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "XDG_DATA_HOME") return home;
      if (std::string_view(name) == "BRIMVALE_SERVER") return "http://127.0.0.1:9";
      return std::nullopt;
    };
    env.secrets = std::make_shared<MemorySecretStore>();
    auto built = app_setup(env);
    ASSERT_TRUE(built.has_value());
    app = *built;
    th = std::make_unique<testing::TestHost>();
    GtkHost& h = *th->host;
    h.set_dispatch([this, &h](const std::string& name, nlohmann::json args, Reply reply) {
      invoke_handler(*app, h, name, std::move(args), std::move(reply));
    });
    h.set_close_hook([this, &h] { return guard_window_close(*app, h); });
    h.load_page();
    ASSERT_TRUE(testing::wait_loaded(h));
  }
  void TearDown() override {
    th.reset();
    std::error_code ec;
    fs::remove_all(data_home, ec);
  }
  GtkHost& host() { return *th->host; }
  std::optional<nlohmann::json> js(const std::string& body) { return page_call(host().view(), body); }

  fs::path data_home;
  std::shared_ptr<App> app;
  std::unique_ptr<testing::TestHost> th;
};

TEST_F(AppWindowTest, ThePageBootsThroughTheProgramsDispatcher) {
  ASSERT_TRUE(pump_until([&] {
    auto t = js("const v = document.querySelector('#login .lbox p.sm'); return v ? v.textContent : null;");
    return t && *t == "Phiên bản 1.2.0";
  }, 10s));
  auto boot = js("return await window.__BRIMVALE__.core.invoke('boot');");
  ASSERT_TRUE(boot);
  EXPECT_EQ((*boot)["ver"], "1.2.0");
  EXPECT_EQ((*boot)["signed"], false);
  auto unknown = js(R"(
    try { await window.__BRIMVALE__.core.invoke('nope', {}); return 'resolved'; }
    catch (e) { return e; })");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, "Không có lệnh nope");
}

TEST_F(AppWindowTest, ACloseWithAnActiveTaskAsksThePageAndQuitEndsWithZero) {
  new_task(*app->tasks, "up", "a.txt", "Drive", 4, false);  // queued counts as active
  ASSERT_TRUE(js(R"(
    window.asked = 0;
    window.__BRIMVALE__.event.listen('ask-quit', (e) => { if (e.payload === null) window.asked++; });
    return true;)"));
  gtk_window_close(GTK_WINDOW(host().window()));
  ASSERT_TRUE(pump_until([&] {
    auto n = js("return window.asked;");
    return n && *n == 1;
  }, 10s));
  EXPECT_NE(host().window(), nullptr);
  EXPECT_FALSE(host().finished());

  // The page's "Thoát": quit ends the loop with 0 and cancels the task.
  ASSERT_TRUE(js("window.__BRIMVALE__.core.invoke('quit'); return true;"));
  ASSERT_TRUE(pump_until([&] { return host().finished(); }, 10s));
  EXPECT_EQ(host().run(), 0);
  EXPECT_TRUE(app->quitting);
}

TEST_F(AppWindowTest, ACloseWithNoActiveTaskClosesTheWindowAndEndsWithZero) {
  host().run_on_main([&] { gtk_window_close(GTK_WINDOW(host().window())); });
  guint guard = g_timeout_add(10000, [](gpointer h) -> gboolean {
    static_cast<GtkHost*>(h)->request_exit(99);
    return G_SOURCE_REMOVE;
  }, &host());
  EXPECT_EQ(host().run(), 0);
  EXPECT_EQ(host().window(), nullptr);
  g_source_remove(guard);
}

}  // namespace
}  // namespace brimvale
