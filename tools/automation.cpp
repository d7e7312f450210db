// brimvale-automation: the program's window under WebDriver (test tool).
//
// The same configuration, window, app scheme, bridge, App and dispatcher as
// `brimvale` (app/window.hpp), with WebKit automation allowed so that
// WebKitWebDriver can drive the real page. The window is made when the
// WebDriver session asks for its view; a second request gets none. The
// program itself never allows automation.
//
// Started by WebKitWebDriver from the capability
//   {"webkitgtk:browserOptions": {"binary": <this>, "args": [...]}}
// with browserName "brimvale-automation". Its own arguments:
//   --log FILE     JSON lines: {"pid":N} first, then {"cmd","args"} per call,
//                  {"reply","ok"|"err"} per answer, {"host":"open_uri","arg"}
//                  for what the window would open, {"exit":code} at the end.
//   --sinon FILE   the browser bundle of sinon; a page loaded with
//                  "?fake-timers" in its address then runs its timers and
//                  clock in virtual time (window.__clock).
//   --no-sync-scheduler
//                  no scheduler pass on the real clock: a switched-on sync
//                  pair runs only when the page asks, so a suite reads its
//                  card as it was saved.
//   --real-launch  what the window opens goes to the system's default
//                  handler after its log line (a suite gives it a desktop with
//                  no handler at all, to see the window's failure texts).
// Other arguments (WebKitWebDriver's own "--automation") are ignored.
//
// Every page also gets a collector of its errors: window.__pageErrors lists
// uncaught errors, unhandled rejections, console.error calls and policy
// violations (the console of an automated view prints nothing).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window.hpp"
#include "core/jobs/download_bundle.hpp"

namespace brimvale {
namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* application_name = "brimvale-automation";

constexpr const char* error_collector = R"JS((() => {
  'use strict';
  const errors = [];
  Object.defineProperty(window, '__pageErrors', { value: errors });
  const text = (v) => {
    try {
      if (v instanceof Error) return v.message + (v.stack ? '\n' + v.stack : '');
      if (v !== null && typeof v === 'object') return JSON.stringify(v);
      return String(v);
    } catch (e) {
      return String(v);
    }
  };
  window.addEventListener('error', (e) =>
    errors.push('error: ' + (e.message || text(e.error)) + ' at ' + (e.filename || '?') + ':' + (e.lineno || 0)));
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandledrejection: ' + text(e.reason)));
  document.addEventListener('securitypolicyviolation', (e) =>
    errors.push('policy: ' + e.violatedDirective + ' ' + (e.blockedURI || '')));
  const original = console.error.bind(console);
  console.error = (...a) => {
    errors.push('console.error: ' + a.map(text).join(' '));
    original(...a);
  };
})();
)JS";

constexpr const char* fake_timer_installer = R"JS((() => {
  if (!new URLSearchParams(location.search).has('fake-timers') || !window.sinon) return;
  // Animation frames stay real: screenshots wait for painted frames.
  window.__clock = window.sinon.useFakeTimers({
    now: Date.now(),
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
})();
)JS";

class Log {
 public:
  bool open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "a");
    return f_ != nullptr;
  }
  void line(const ojson& j) {
    if (!f_) return;
    std::string s = j.dump(-1, ' ', false, ojson::error_handler_t::replace);
    std::lock_guard lock(mu_);
    std::fwrite(s.data(), 1, s.size(), f_);
    std::fputc('\n', f_);
    std::fflush(f_);
  }

 private:
  std::mutex mu_;
  std::FILE* f_ = nullptr;
};

struct Tool {
  AppConfig config;
  GtkHostOptions options;
  std::unique_ptr<GtkHost> host;
  GMainLoop* waiting = nullptr;
  Log log;
  bool sync_scheduler = true;
};

Tool* g_tool = nullptr;

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

Result<DesktopWiring> logged_wiring(GtkHost& host) {
  AppEnv env = AppEnv::from_process();
  env.sync_scheduler = g_tool->sync_scheduler;
  Result<DesktopWiring> w = wire_app_window(host, env);
  if (!w) return w;
  Dispatch inner = std::move(w->dispatch);
  w->dispatch = [inner](const std::string& name, nlohmann::json args, Reply reply) {
    g_tool->log.line(ojson{{"cmd", name}, {"args", args}});
    Reply logged([name, reply = std::make_shared<Reply>(std::move(reply))](ReplyValue v) mutable {
      if (v) {
        g_tool->log.line(ojson{{"reply", name}, {"ok", *v}});
      } else {
        g_tool->log.line(ojson{{"reply", name}, {"err", v.error()}});
      }
      reply->send(std::move(v));
    });
    inner(name, std::move(args), std::move(logged));
  };
  return w;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  Tool& t = *g_tool;
  if (t.host) return nullptr;  // one window per session
  t.host = std::make_unique<GtkHost>(t.config, t.options);
  wire_desktop(*t.host, logged_wiring);
  // The end of the session closes its view; here that closes the window.
  g_signal_connect(t.host->view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (GtkWidget* w = g_tool->host->window()) gtk_widget_destroy(w);
                   }), nullptr);
  if (t.waiting) g_main_loop_quit(t.waiting);
  return t.host->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, application_name);
  webkit_application_info_set_version(info, 1, 2, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "brimvale-automation: %s\n", why.c_str());
  std::fprintf(stderr, "usage: brimvale-automation [--log FILE] [--sinon FILE] [--no-sync-scheduler] [--real-launch]\n");
  end_desktop(2);
}

}  // namespace
}  // namespace brimvale

int main(int argc, char** argv) {
  using namespace brimvale;
  map_large_allocations();
  static Tool tool;
  g_tool = &tool;

  // Our own arguments and WebKitWebDriver's are taken out before GTK reads the rest.
  std::string sinon_path;
  static bool real_launch = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--log" && i + 1 < argc) {
      if (!tool.log.open(argv[++i])) usage(std::string("cannot write ") + argv[i]);
    } else if (a == "--sinon" && i + 1 < argc) {
      sinon_path = argv[++i];
    } else if (a == "--real-launch") {
      real_launch = true;
    } else if (a == "--no-sync-scheduler") {
      tool.sync_scheduler = false;
    } else if (a != "--automation") {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  tool.log.line(ojson{{"pid", static_cast<long>(::getpid())}});

  tool.options.controlled_by_automation = true;
  tool.options.launch = [](const std::string& uri) -> Result<void> {
    g_tool->log.line(ojson{{"host", "open_uri"}, {"arg", uri}});
    if (real_launch) return launch_default_for_uri(uri);
    return {};
  };
  tool.options.extra_scripts.emplace_back(error_collector);
  if (!sinon_path.empty()) {
    std::string bundle;
    if (!read_file(sinon_path, bundle)) usage("cannot read " + sinon_path);
    // Its failure is a page error like any other.
    // The bundle expects a few names of its build environment; its failure is
    // a page error like any other.
    tool.options.extra_scripts.push_back(
        "try { (function () { var global = window; var process = { env: {}, browser: true, "
        "version: '', versions: {}, platform: 'browser', cwd: function () { return '/'; }, "
        "nextTick: function (f) { var a = [].slice.call(arguments, 1); "
        "Promise.resolve().then(function () { f.apply(null, a); }); } };\n" +
        bundle +
        "\n}).call(window); } catch (e) { window.__pageErrors.push('sinon: ' + e + ' ' + e.stack); }\n");
    tool.options.extra_scripts.emplace_back(fake_timer_installer);
  }

  tool.config = start_desktop(argc, argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);

  // Until the session asks for the window there is no host and so no loop of its own.
  tool.waiting = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(tool.waiting);
  g_main_loop_unref(tool.waiting);
  tool.waiting = nullptr;

  int code = tool.host->run();
  tool.log.line(ojson{{"exit", code}});
  end_desktop(code, tool.host.get());
}
