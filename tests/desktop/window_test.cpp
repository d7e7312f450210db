// The real window under the X server of the test run: its size and title as
// the server sees them, the packed page and the command bridge, events, the
// close request, and the page's policy.
#include <gtest/gtest.h>

#include "tests/support/requires.hpp"

#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <thread>

#include <unistd.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/bridge.hpp"
#include "tests/desktop/desktop_support.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::page_call;
using testing::pump_until;
using testing::RecordingDispatch;
using testing::TestHost;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BRIMVALE_REQUIRE_ENV(testing::gtk_ready(), "no display");
  }

  // A host showing the packed page, with `boot` answered as the program does.
  void open_app_page() {
    th = std::make_unique<TestHost>();
    // Answers boot with fixed values; the page later shows "ver" as its version line.
    rec.on("boot", [](const nlohmann::json&, Reply r) {
      r.ok({{"signed", false}, {"os", "linux"}, {"ver", "1.2.0"}});
    });
    // The dispatch is set before the load, so the page's first boot call is already recorded.
    th->host->set_dispatch(rec.fn());
    th->host->load_page();
    ASSERT_TRUE(testing::wait_loaded(*th->host));
  }

  GtkHost& host() { return *th->host; }
  std::optional<nlohmann::json> js(const std::string& body) { return page_call(host().view(), body); }

  // rec is declared before th, so th and its host are destroyed first, while the dispatch's
  // captured this is still valid.
  RecordingDispatch rec;
  std::unique_ptr<TestHost> th;
};

// Returns the first capture group as an int, or -1 when the pattern does not match.
int read_int(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  return std::stoi(m[1]);
}

TEST_F(WindowTest, TheXServerSeesTheTitleTheSizeAndTheMinimum) {
  open_app_page();
  // xwininfo reports nothing useful until the window is mapped, so the test waits for that first.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(host().window()); }));
  std::string xid = testing::xid_of(host());
  std::string info = testing::run_capture("xwininfo -id " + xid);
  EXPECT_EQ(read_int(info, R"(Width: (\d+))"), 1180) << info;
  EXPECT_EQ(read_int(info, R"(Height: (\d+))"), 760) << info;

  std::string props = testing::run_capture("xprop -id " + xid + " WM_NAME _NET_WM_NAME WM_NORMAL_HINTS _NET_WM_ICON");
  EXPECT_NE(props.find("WM_NAME(STRING) = \"Brimvale\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Brimvale\""), std::string::npos) << props;
  // The expected text is xprop's rendering of WM_NORMAL_HINTS. No "maximum size" line means the
  // window sets no upper bound.
  EXPECT_NE(props.find("program specified minimum size: 900 by 600"), std::string::npos) << props;
  EXPECT_EQ(props.find("maximum size"), std::string::npos) << props;
  // The logo is the window's icon.
  EXPECT_NE(props.find("_NET_WM_ICON(CARDINAL)"), std::string::npos) << props.substr(0, 400);

  // Asking for less than the minimum gives the minimum.
  gtk_window_resize(GTK_WINDOW(host().window()), 400, 300);
  // The resize is applied asynchronously through the X server, so the test polls xwininfo for up
  // to 5 s. The checks below report whatever arrived.
  pump_until([&] {
    return read_int(testing::run_capture("xwininfo -id " + xid), R"(Width: (\d+))") == 900;
  }, 5s);
  info = testing::run_capture("xwininfo -id " + xid);
  EXPECT_EQ(read_int(info, R"(Width: (\d+))"), 900) << info;
  EXPECT_EQ(read_int(info, R"(Height: (\d+))"), 600) << info;
}

TEST_F(WindowTest, ThePackedPageCallsBootAndShowsTheVersion) {
  open_app_page();
  // The page is served under the program's own scheme, not from a file path.
  EXPECT_EQ(webkit_web_view_get_uri(host().view()), std::string("brimvale://app/index.html"));
  ASSERT_TRUE(pump_until([&] {
    // Polls the DOM until the version text built from boot's "ver" appears.
    auto t = js("const v = document.querySelector('#login .lbox p.sm'); return v ? v.textContent : null;");
    return t && *t == "Phiên bản 1.2.0";
  }, 10s));
  // The page calls boot exactly once, with an empty object as its arguments.
  EXPECT_EQ(rec.count("boot"), 1u);
  EXPECT_EQ(*rec.last_args("boot"), nlohmann::json::object());
  // The logo, the style sheet and the modules came from the program; the
  // modules' names stay out of the page's global scope.
  auto loaded = js(R"(
    const img = document.querySelector('.brand img');
    const { PIPE } = await import(new URL('pipe.js', document.baseURI).href);
    return [img.naturalWidth, getComputedStyle(document.body).margin, typeof PIPE.mount, typeof window.PIPE,
            typeof window.S, document.querySelectorAll('script:not([type="module"])').length];)");
  ASSERT_TRUE(loaded);
  // Expected: the logo decoded at 256 px, the style sheet reset the body margin, and the module
  // export is a function but not a global. No classic script tags exist either.
  EXPECT_EQ(*loaded, nlohmann::json::parse(R"([256, "0px", "function", "undefined", "undefined", 0])"));

  // A picture of the running window for the people who read the test run.
  // The page is drawn by the web process, so the picture is taken from the
  // screen where the window sits, not from the window's own drawable.
  std::string xid = testing::xid_of(host());
  std::string shot = std::string(BRIMVALE_BINARY_DIR) + "/desktop-window.png";
  // Builds a geometry such as "1180x760+40+60" from the window's absolute corner, crops the root
  // screen to it, and reports the picture's size plus one pixel as "#rrggbb".
  auto page_pixel = [&]() -> std::string {
    std::string info = testing::run_capture("xwininfo -id " + xid);
    std::string geo = "1180x760+" + std::to_string(read_int(info, R"(Absolute upper-left X: +(-?\d+))")) +
                      "+" + std::to_string(read_int(info, R"(Absolute upper-left Y: +(-?\d+))"));
    testing::run_capture("import -window root -crop " + geo + " +repage " + shot + " 2>&1");
    GdkPixbuf* pix = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!pix) return "no picture";
    std::string out = std::to_string(gdk_pixbuf_get_width(pix)) + "x" +
                      std::to_string(gdk_pixbuf_get_height(pix));
    // The pixel at (10, 10) lies 10 rows of rowstride bytes down and 10 pixels of n_channels bytes
    // across. Its first three bytes are red, green and blue.
    const guchar* px = gdk_pixbuf_get_pixels(pix) + 10 * gdk_pixbuf_get_rowstride(pix) +
                       10 * gdk_pixbuf_get_n_channels(pix);
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, " #%02x%02x%02x", px[0], px[1], px[2]);
    g_object_unref(pix);
    return out + rgb;
  };
  // The page's own background (light palette) shows once the page is painted.
  std::string seen;
  // The result is not asserted here; the check below shows the last value seen.
  pump_until([&] {
    testing::pump_for(300ms);  // `import` holds this thread; let the window draw between tries
    return (seen = page_pixel()) == "1180x760 #eef1f8";
  }, 15s);
  EXPECT_EQ(seen, "1180x760 #eef1f8");
}

TEST_F(WindowTest, CallsReachTheDispatcherInOrderAndRepliesComeBack) {
  open_app_page();
  rec.on("echo", [](const nlohmann::json& args, Reply r) { r.ok(args); });
  // Answered later, from another thread.
  rec.on("slow", [](const nlohmann::json& args, Reply r) {
    // The Reply is moved into a detached thread, so the handler returns at once and the answer
    // comes 50 ms later from off the main thread.
    std::thread([args, r = std::move(r)]() mutable {
      std::this_thread::sleep_for(50ms);
      r.ok({{"late", args}});
    }).detach();
  });
  // This handler drops its Reply without answering.
  rec.on("forget", [](const nlohmann::json&, Reply) {});
  auto r = js(R"(
    const c = window.__BRIMVALE__.core;
    const out = await Promise.all([
      c.invoke('slow', {n: 1}), c.invoke('echo', {a: [1, 'ắ', null]}), c.invoke('echo'),
      c.invoke('forget', {}).catch((e) => 'rejected: ' + e)]);
    return out;)");
  ASSERT_TRUE(r);
  // Promise.all keeps results in call order even though "slow" answers last. An invoke without
  // arguments reaches the handler as {}, and a dropped Reply rejects with a fixed text.
  EXPECT_EQ(*r, nlohmann::json::parse(
                    R"([{"late": {"n": 1}}, {"a": [1, "ắ", null]}, {}, "rejected: Lệnh đã kết thúc mà không trả lời."])"));
  std::vector<std::string> names;
  for (auto& c : rec.calls()) names.push_back(c.first);
  // Calls are recorded in the order the page made them, after the boot call from loading.
  EXPECT_EQ(names, (std::vector<std::string>{"boot", "slow", "echo", "echo", "forget"}));
}

TEST_F(WindowTest, AnUnknownCommandIsRejectedWithItsOwnText) {
  open_app_page();
  auto r = js(R"(
    try { await window.__BRIMVALE__.core.invoke('plugin:dialog|open', {}); return 'resolved'; }
    catch (e) { return [typeof e, e]; })");
  ASSERT_TRUE(r);
  // The rejection is a plain string, the text from unknown_text, not an Error object.
  EXPECT_EQ(*r, nlohmann::json::parse(R"(["string", "Không có lệnh plugin:dialog|open"])"));
}

TEST_F(WindowTest, AskQuitReachesTheListenerAfterACloseRequestWithAnActiveTask) {
  open_app_page();
  bool active_task = true;
  int asked = 0;
  // Returning true lets the close go ahead. Returning false keeps the window and first tells the
  // page with an ask-quit event.
  host().set_close_hook([&] {
    ++asked;
    if (!active_task) return true;
    host().emit("ask-quit", nullptr);
    return false;
  });
  rec.on("heard", [](const nlohmann::json&, Reply r) { r.ok(nullptr); });
  // The listener forwards each ask-quit event to the "heard" command, so the test can see that it
  // arrived.
  ASSERT_TRUE(js(R"(
    window.__BRIMVALE__.event.listen('ask-quit', (e) =>
      window.__BRIMVALE__.core.invoke('heard', {event: e.event, payload: e.payload}));
    return true;)"));

  // Two rounds show the hook runs on every request and the window survives each one.
  for (int round = 1; round <= 2; ++round) {
    gtk_window_close(GTK_WINDOW(host().window()));
    ASSERT_TRUE(pump_until([&] { return rec.count("heard") == static_cast<std::size_t>(round); }, 10s));
    EXPECT_EQ(*rec.last_args("heard"), nlohmann::json::parse(R"({"event": "ask-quit", "payload": null})"));
    EXPECT_NE(host().window(), nullptr);
    EXPECT_FALSE(host().finished());
  }
  EXPECT_EQ(asked, 2);

  // With the task over, the next close goes through and the loop ends with 0.
  active_task = false;
  // The close is queued with run_on_main, so it runs inside host().run() below.
  host().run_on_main([&] { gtk_window_close(GTK_WINDOW(host().window())); });
  // Guard timer: if the loop is still running after 10 s, it ends with 99, so a hang fails the
  // check instead of blocking the run.
  guint guard = g_timeout_add(10000, [](gpointer h) -> gboolean {
    static_cast<GtkHost*>(h)->request_exit(99);
    return G_SOURCE_REMOVE;
  }, &host());
  EXPECT_EQ(host().run(), 0);
  EXPECT_EQ(host().window(), nullptr);
  // Still two: the allowed close does not emit ask-quit.
  EXPECT_EQ(rec.count("heard"), 2u);
  g_source_remove(guard);
}

// The web processes of this test process (WebKit may start them through a
// sandbox helper, so they are looked for among all its descendants).
std::vector<int> own_web_processes() {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  if (GDir* dir = g_dir_open("/proc", 0, nullptr)) {
    while (const char* e = g_dir_read_name(dir)) {
      if (!g_ascii_isdigit(e[0])) continue;
      gchar* stat = nullptr;
      if (!g_file_get_contents((std::string("/proc/") + e + "/stat").c_str(), &stat, nullptr, nullptr)) continue;
      std::string st(stat);
      g_free(stat);
      // The name lies between the first "(" and the last ")"; rfind copes with a name that itself
      // contains ")".
      auto open = st.find('('), close = st.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      int pid = std::atoi(e);
      name[pid] = st.substr(open + 1, close - open - 1);
      int ppid = 0;
      // After ") " come the one-letter state, skipped by %*c, and then the parent pid.
      std::sscanf(st.c_str() + close + 2, "%*c %d", &ppid);
      parent[pid] = ppid;
    }
    g_dir_close(dir);
  }
  std::vector<int> out;
  const int self = static_cast<int>(getpid());
  for (const auto& [pid, comm] : name) {
    // The kernel cuts a process name to 15 characters, hence the cut-off prefix.
    if (!comm.starts_with("WebKitWebProces")) continue;
    // Walks up the parents until pid 1 or an unknown pid (0). For example, a web process under a
    // sandbox helper under this process is found two steps up.
    for (int p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == self) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

void kill_web_processes() {
  std::vector<int> pids = own_web_processes();
  // ASSERT_FALSE here returns only from this helper; the test itself goes on running.
  ASSERT_FALSE(pids.empty()) << "no web process found";
  for (int pid : pids) kill(pid, SIGKILL);
}

// The native quit question, once the window shows it.
GtkMessageDialog* quit_dialog_of(GtkHost& host) {
  GtkMessageDialog* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    // Only a visible message dialog that belongs to the host's window counts.
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(l->data)) == GTK_WINDOW(host.window())) {
      found = GTK_MESSAGE_DIALOG(l->data);
    }
  }
  g_list_free(tops);
  return found;
}

// The labels of the two answers, cancel first.
std::vector<std::string> button_labels(GtkMessageDialog* d) {
  std::vector<std::string> out;
  // Cancel comes first, then accept. A missing button, or a widget that is not a button, gives an
  // empty label.
  for (gint r : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), r);
    out.emplace_back(b && GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : "");
  }
  return out;
}

// Kills the page's web process and asks to close the window at once, before
// the page is back; returns the window's own quit question (null if none came).
GtkMessageDialog* close_while_the_page_is_gone(GtkHost& host) {
  // The close is requested from the termination signal itself, so it comes before the page has
  // reloaded. The + turns the lambda into a function pointer for G_CALLBACK.
  gulong id = g_signal_connect(host.view(), "web-process-terminated",
                               G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer w) {
                                 gtk_window_close(GTK_WINDOW(w));
                               }), host.window());
  std::vector<int> pids = own_web_processes();
  for (int pid : pids) kill(pid, SIGKILL);
  // The pump's result is ignored; the return below reports whether a dialog came.
  pump_until([&] { return quit_dialog_of(host) != nullptr; }, 20s);
  // The handler is disconnected so that later process deaths no longer close the window.
  g_signal_handler_disconnect(host.view(), id);
  // Returns null when no web process was found, even if a dialog happens to be showing.
  return pids.empty() ? nullptr : quit_dialog_of(host);
}

std::string text_of(GtkMessageDialog* d, const char* prop) {
  gchar* t = nullptr;
  // g_object_get hands back a copy of the string, which is freed after it is read.
  g_object_get(d, prop, &t, nullptr);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

TEST_F(WindowTest, APageWhoseWebProcessDiedIsLoadedAgain) {
  open_app_page();
  // Loading already waited for readiness; this confirms the first boot has been recorded before
  // the kill.
  ASSERT_TRUE(pump_until([&] { return rec.count("boot") == 1; }, 10s));
  // Marks the old page, so a fresh one can be told apart by the mark being gone.
  ASSERT_TRUE(js("window.before = 1; return true;"));
  kill_web_processes();
  // A new process, the page afresh: its start-up calls boot again and the old
  // page's state is gone; calls work as before.
  ASSERT_TRUE(pump_until([&] { return rec.count("boot") == 2; }, 20s));
  ASSERT_TRUE(testing::wait_loaded(host()));
  EXPECT_EQ(*js("return [typeof window.before, location.href];"),
            nlohmann::json::parse(R"(["undefined", "brimvale://app/index.html"])"));
  rec.on("echo", [](const nlohmann::json& args, Reply r) { r.ok(args); });
  EXPECT_EQ(*js("return await window.__BRIMVALE__.core.invoke('echo', {a: 1});"), nlohmann::json::parse(R"({"a": 1})"));
  // Reloading after a crash shows no quit question.
  EXPECT_FALSE(quit_dialog_of(host()));
}

TEST_F(WindowTest, ACloseRequestWithNoPageToAskGetsTheQuitQuestionFromTheWindow) {
  open_app_page();
  int asked = 0;
  host().set_close_hook([&] {
    ++asked;
    host().emit("ask-quit", nullptr);  // a task is active: the guard asks the page
    return false;
  });
  // The quit command answers and then ends the loop with 0.
  rec.on("quit", [&](const nlohmann::json&, Reply r) {
    r.ok(nullptr);
    host().request_exit(0);
  });
  // With the page there, the page is asked and the window asks nothing.
  gtk_window_close(GTK_WINDOW(host().window()));
  // The pump gives a dialog time to appear, if one were going to.
  testing::pump_for(300ms);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(quit_dialog_of(host()));

  // The close request comes while the page is gone (its process has just died).
  GtkMessageDialog* d = close_while_the_page_is_gone(host());
  ASSERT_TRUE(d);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(text_of(d, "text"), "Thoát Brimvale?");
  EXPECT_EQ(text_of(d, "secondary-text"),
            "Đang có tác vụ chạy. Thoát bây giờ sẽ dừng các tác vụ (tệp đã tải xong vẫn được giữ).");
  EXPECT_EQ(button_labels(d), (std::vector<std::string>{"Huỷ", "Thoát"}));
  // "Huỷ": nothing is called and the window stays.
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  testing::pump_for(100ms);
  EXPECT_FALSE(quit_dialog_of(host()));
  EXPECT_EQ(rec.count("quit"), 0u);
  EXPECT_NE(host().window(), nullptr);

  // Asked again while no page answers: "Thoát" calls the quit command, which ends the loop.
  ASSERT_TRUE(testing::wait_loaded(host()));
  d = close_while_the_page_is_gone(host());
  ASSERT_TRUE(d);
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  // Guard timer as above: a hang ends with 99 instead of blocking the run.
  guint guard = g_timeout_add(10000, [](gpointer h) -> gboolean {
    static_cast<GtkHost*>(h)->request_exit(99);
    return G_SOURCE_REMOVE;
  }, &host());
  EXPECT_EQ(host().run(), 0);
  g_source_remove(guard);
  EXPECT_EQ(rec.count("quit"), 1u);
  // Accepting calls quit once, with an empty object as its arguments.
  EXPECT_EQ(*rec.last_args("quit"), nlohmann::json::object());
}

TEST_F(WindowTest, RequestExitFromAnotherThreadEndsTheLoopWithItsCode) {
  open_app_page();
  // The request is made and its thread joined before run(), so run() must return at once with 7.
  // The timer aborts the process if it does not.
  std::thread t([&] { host().request_exit(7); });
  t.join();
  guint guard = g_timeout_add(10000, [](gpointer) -> gboolean { std::abort(); }, nullptr);
  EXPECT_EQ(host().run(), 7);
  g_source_remove(guard);
  // A later request does not change the code.
  host().request_exit(3);
  EXPECT_EQ(host().exit_code(), 7);
}

TEST_F(WindowTest, EventsReachEveryListenerUntilItUnlistens) {
  open_app_page();
  ASSERT_TRUE(js(R"(
    window.got = [];
    const ev = window.__BRIMVALE__.event;
    window.stopA = await ev.listen('upd-prog', (e) => window.got.push(['a', e.payload]));
    await ev.listen('upd-prog', (e) => window.got.push(['b', e.payload]));
    await ev.listen('drag-drop', (e) => window.got.push(['drop', e.payload]));
    return true;)"));
  // Emitting from another thread still reaches both upd-prog listeners. ordered_json keeps the
  // array as given.
  std::thread([&] { host().emit("upd-prog", nlohmann::ordered_json::array({10, 100})); }).join();
  host().emit("drag-drop", {{"paths", {"/tmp/a b", "/tmp/ảnh.jpg"}}});
  ASSERT_TRUE(pump_until([&] {
    auto n = js("return window.got.length;");
    return n && *n == 3;
  }, 10s));
  // The function returned by listen removes only listener a. The later event reaches b alone,
  // making four entries.
  ASSERT_TRUE(js("window.stopA(); return true;"));
  host().emit("upd-prog", nlohmann::ordered_json::array({"install", 0}));
  ASSERT_TRUE(pump_until([&] {
    auto n = js("return window.got.length;");
    return n && *n == 4;
  }, 10s));
  EXPECT_EQ(*js("return window.got;"), nlohmann::json::parse(R"([
    ["a", [10, 100]], ["b", [10, 100]], ["drop", {"paths": ["/tmp/a b", "/tmp/ảnh.jpg"]}],
    ["b", ["install", 0]]])"));
}

TEST_F(WindowTest, RunOnMainKeepsCallOrderAcrossThreads) {
  open_app_page();
  std::vector<int> seen;
  // Value 0 is queued on the main thread, 1 to 50 on a joined worker, then 51. The callbacks must
  // run in exactly that queue order.
  host().run_on_main([&] { seen.push_back(0); });
  std::thread([&] {
    for (int i = 1; i <= 50; ++i) host().run_on_main([&, i] { seen.push_back(i); });
  }).join();
  host().run_on_main([&] { seen.push_back(51); });
  ASSERT_TRUE(pump_until([&] { return seen.size() == 52; }, 5s));
  for (int i = 0; i < 52; ++i) EXPECT_EQ(seen[i], i);
}

// ---- the page's policy ----------------------------------------------------------

// A page of the test's own, served with the program's real policy.
Result<ServedFile> serve_probe(std::string_view path) {
  // Fails when the real page cannot be served; otherwise its headers, and so its policy, are
  // reused.
  auto real = serve_page_file("/index.html");
  if (!real) return real;
  ServedFile f;
  // probe.js is an external script, so it may run. It sets up the violation list before the inline
  // script and the images are processed.
  if (path == "/probe.js") {
    f.content_type = "text/javascript; charset=utf-8";
    f.bytes = "window.externalRan = true; window.violations = [];"
              "document.addEventListener('securitypolicyviolation',"
              "  (e) => window.violations.push(e.violatedDirective + ' ' + e.blockedURI));";
    return f;
  }
  f.content_type = "text/html; charset=utf-8";
  // Only the HTML carries the real headers; the probe script is served without them.
  f.headers = real->headers;
  f.bytes = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="probe.js"></script>
<script>window.inlineRan = true;</script></head><body>
<img id="dot" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==">
<img id="far" src="http://127.0.0.1:9/x.png">
<div id="styled" style="color: rgb(1, 2, 3)">x</div>
</body></html>)HTML";
  return f;
}

TEST_F(WindowTest, ThePolicyBlocksInlineScriptEvalAndNetworkButShowsDataImages) {
  GtkHostOptions opts;
  opts.serve = serve_probe;
  th = std::make_unique<TestHost>(std::move(opts));
  host().set_dispatch(rec.fn());
  host().load_page("/probe.html");
  ASSERT_TRUE(testing::wait_loaded(host()));
  // Violation reports arrive as tasks of their own, after the loads; the
  // comparison below shows what came if they do not.
  pump_until([&] {
    auto r = js("return document.getElementById('dot').complete && window.violations.length >= 2;");
    return r && *r == true;
  }, 10s);
  // After trying eval and a fetch, the script waits up to 100 × 20 ms for four violations before
  // it reports.
  auto r = js(R"JS(
    let evalRan = false;
    try { evalRan = eval('true'); } catch (e) {}
    let fetched = 'no';
    try { await fetch('http://127.0.0.1:9/'); fetched = 'yes'; } catch (e) { fetched = 'blocked'; }
    for (let i = 0; i < 100 && window.violations.length < 4; ++i) await new Promise((ok) => setTimeout(ok, 20));
    return {
      inline: !!window.inlineRan, external: !!window.externalRan, eval: evalRan,
      dataImage: document.getElementById('dot').naturalWidth,
      farImage: document.getElementById('far').naturalWidth,
      inlineStyle: getComputedStyle(document.getElementById('styled')).color,
      fetched, violations: [...new Set(window.violations)].sort(),  // a blocked load may report twice
    };)JS");
  ASSERT_TRUE(r);
  // Inline script, eval, the remote image and the fetch are blocked. The data image and the inline
  // style attribute are allowed.
  EXPECT_EQ(*r, nlohmann::json::parse(R"J({"inline": false, "external": true, "eval": false,
    "dataImage": 1, "farImage": 0, "inlineStyle": "rgb(1, 2, 3)", "fetched": "blocked",
    "violations": ["connect-src http://127.0.0.1:9/", "img-src http://127.0.0.1:9/x.png",
                   "script-src eval", "script-src-elem inline"]})J"));
}

TEST_F(WindowTest, NavigationAwayAndNewWindowsAreRefused) {
  open_app_page();
  // window.open returns null when the new window is refused. The navigation itself has no return
  // value, so the URI is checked after a pump.
  auto r = js(R"(
    const w = window.open('http://127.0.0.1:9/', '_blank');
    const w2 = window.open('brimvale://app/index.html');
    window.location.href = 'http://127.0.0.1:9/elsewhere';
    return [w === null, w2 === null];)");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nlohmann::json::parse("[true, true]"));
  testing::pump_for(500ms);
  EXPECT_EQ(webkit_web_view_get_uri(host().view()), std::string("brimvale://app/index.html"));
  // The page is still ours and still answers.
  auto still = js("return await window.__BRIMVALE__.core.invoke('boot');");
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["ver"], "1.2.0");
  // A script cannot send the user's browser anywhere.
  EXPECT_TRUE(th->launched().empty());
  GList* tops = gtk_window_list_toplevels();
  int visible = 0;
  // Counts visible toplevels; only the main window may be showing.
  for (GList* l = tops; l; l = l->next) visible += gtk_widget_get_visible(GTK_WIDGET(l->data));
  g_list_free(tops);
  EXPECT_EQ(visible, 1);
}

TEST_F(WindowTest, ThePageCanWriteTheClipboardWithoutAGesture) {
  open_app_page();
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Known text goes in first, so the final check cannot pass on content left over from before.
  gtk_clipboard_set_text(cb, "before", -1);
  // From a timer, as the page copies after a command's reply: no user gesture.
  ASSERT_TRUE(js(R"(
    setTimeout(() => {
      const t = document.createElement('textarea');
      t.value = 'https://drive.example/link';
      document.body.appendChild(t);
      t.select();
      window.copied = document.execCommand('copy');
      t.remove();
    }, 10);
    return true;)"));
  // The copy runs from a timer, so the test polls until the page has stored execCommand's result.
  ASSERT_TRUE(pump_until([&] {
    auto r = js("return window.copied === undefined ? null : window.copied;");
    return r && !r->is_null();
  }, 5s));
  EXPECT_EQ(*js("return window.copied;"), true);
  std::string text;
  ASSERT_TRUE(pump_until([&] {
    // gtk_clipboard_wait_for_text runs a nested loop until the owner answers. It is polled because
    // the copy reaches the clipboard asynchronously.
    gchar* t = gtk_clipboard_wait_for_text(cb);
    text = t ? t : "";
    g_free(t);
    return text == "https://drive.example/link";
  }, 5s)) << text;
}

TEST(ContextMenu, OnlyEditingEntriesStay) {
  BRIMVALE_REQUIRE_ENV(testing::gtk_ready(), "no display");
  // Builds a menu item from a stock action, so its action can be read back after filtering.
  auto item = [](WebKitContextMenuAction a) { return webkit_context_menu_item_new_from_stock_action(a); };
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto a : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                 WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                 WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                 WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
                 WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK}) {
    webkit_context_menu_append(menu, item(a));
  }
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  // True means something is left. Navigation, link, image and inspector entries and the separator
  // are removed; cut, copy, paste and select-all stay in order.
  EXPECT_TRUE(keep_editing_entries(menu));
  std::vector<int> left;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  }
  EXPECT_EQ(left, (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                    WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  g_object_unref(menu);

  WebKitContextMenu* page_menu = webkit_context_menu_new();
  webkit_context_menu_append(page_menu, item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK));
  webkit_context_menu_append(page_menu, item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  // With nothing editable it returns false and leaves the menu empty.
  EXPECT_FALSE(keep_editing_entries(page_menu));
  EXPECT_EQ(webkit_context_menu_get_n_items(page_menu), 0u);
  g_object_unref(page_menu);
}

#ifdef NDEBUG
// Built only without debug checks; debug builds may enable the inspector.
TEST_F(WindowTest, ReleaseBuildsHaveNoInspector) {
  open_app_page();
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(host().view())));
}
#endif

}  // namespace
}  // namespace brimvale
