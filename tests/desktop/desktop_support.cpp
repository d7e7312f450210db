/*
 * Supports the GTK window tests by driving the default GLib main context from the test thread.
 * pump_until and pump_for iterate that context without blocking, and page_call and wait_loaded
 * build on them to run script in a WebKit view and wait for the reply. xid_of and run_capture let
 * a test read the window back from the X server through outside commands. RecordingDispatch logs
 * each named call under a mutex and answers it from a registered handler, or with unknown_text.
 * TestHost builds a GtkHost whose launch hook, unless one is given, records URIs instead of
 * opening them.
 */
#include "tests/desktop/desktop_support.hpp"

#include <cstdio>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brimvale::testing {

bool gtk_ready() {
  // The function-local static makes gtk_init_check run at most once per process, so every later
  // call returns that first result.
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate is checked before the deadline, so one that already holds returns true even with
  // a zero timeout.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // This is a non-blocking iteration. When nothing was ready it sleeps 2 ms, so waiting on other
    // threads or the web process does not spin at full speed.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void pump_for(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  // The predicate is the clock itself. The extra second keeps pump_until from giving up before
  // `until` passes; for example, d = 100 ms gives a 1.1 s limit.
  pump_until([&] { return std::chrono::steady_clock::now() > until; }, d + std::chrono::seconds(1));
}

namespace {
struct CallWait {
  bool done = false;
  std::optional<nlohmann::json> value;
};

void on_call_done(GObject* src, GAsyncResult* res, gpointer data) {
  auto* w = static_cast<CallWait*>(data);
  GError* err = nullptr;
  // On failure v is null and err may carry the reason.
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (v) {
    gchar* json = jsc_value_to_json(v, 0);
    if (json) {
      // Parsing with exceptions off means text that nlohmann cannot parse becomes its discarded
      // value instead of throwing out of a GLib callback.
      w->value = nlohmann::json::parse(json, nullptr, false);
    } else {
      // A null result from jsc_value_to_json is stored as JSON null, so the call still counts as
      // answered with a value.
      w->value = nlohmann::json();  // undefined
    }
    g_free(json);
    g_object_unref(v);
  } else {
    std::fprintf(stderr, "page_call failed: %s\n", err ? err->message : "?");
    g_clear_error(&err);
  }
  // done is set on both paths. A failed call leaves value empty, so page_call returns nullopt for
  // it.
  w->done = true;
}
}  // namespace

std::optional<nlohmann::json> page_call(WebKitWebView* view, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  auto w = std::make_shared<CallWait>();
  // The callback may come after a time-out; it keeps its own reference.
  auto* keep = new std::shared_ptr<CallWait>(w);
  // The length of -1 reads body up to its NUL. The four nulls pass no arguments, world name,
  // source URI or cancellable.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        // The lambda captures nothing, so it converts to a plain C callback. It frees the heap
        // shared_ptr only after the result is stored, which drops the last reference if page_call
        // has already returned.
        auto* k = static_cast<std::shared_ptr<CallWait>*>(data);
        on_call_done(src, res, k->get());
        delete k;
      },
      keep);
  // Returns nullopt on time-out, and also after a script error, because value was never set.
  if (!pump_until([&] { return w->done; }, timeout)) return std::nullopt;
  return w->value;
}

bool wait_loaded(GtkHost& host) {
  // First phase: a view exists, is no longer loading and has a URI.
  bool loaded = pump_until([&] {
    return host.view() && !webkit_web_view_is_loading(host.view()) &&
           webkit_web_view_get_uri(host.view()) != nullptr;
  });
  if (!loaded) return false;
  // The view stops loading once the document is parsed; the page's module
  // scripts run after that, and the document is complete once they have.
  return pump_until([&] {
    // Each poll is a page_call with its own wait. A failed or timed-out poll simply counts as not
    // ready yet.
    auto r = page_call(host.view(),
                       "return typeof window.__BRIMVALE__ === 'object' && document.readyState === 'complete';");
    return r && *r == true;
  });
}

std::string xid_of(GtkHost& host) {
  GdkWindow* w = gtk_widget_get_window(host.window());
  char buf[32];
  // Prints the id in hex with a 0x prefix, the form that xwininfo -id and xprop -id accept.
  std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(w)));
  return buf;
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

void RecordingDispatch::on(const std::string& name, Handler h) {
  std::lock_guard lock(mu_);
  // Handlers are appended, never replaced. The scan in fn keeps the last match, so a later on()
  // for a name overrides an earlier one.
  handlers_.emplace_back(name, std::move(h));
}

Dispatch RecordingDispatch::fn() {
  // The callable captures this, so the RecordingDispatch must outlive every host it is given to.
  return [this](const std::string& name, nlohmann::json args, Reply reply) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      // Every call is recorded before the lookup, unknown names included.
      calls_.emplace_back(name, args);
      for (auto& [n, handler] : handlers_) {
        if (n == name) h = handler;
      }
    }
    // The handler runs outside the lock, so it may call on() or the readers, or answer later from
    // another thread.
    if (h) {
      h(args, std::move(reply));
    } else {
      reply.err(unknown_text(name));
    }
  };
}

std::vector<std::pair<std::string, nlohmann::json>> RecordingDispatch::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::optional<nlohmann::json> RecordingDispatch::last_args(const std::string& name) const {
  std::lock_guard lock(mu_);
  // Walking backwards finds the most recent call of that name first.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

std::size_t RecordingDispatch::count(const std::string& name) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (auto& c : calls_) n += c.first == name;
  return n;
}

std::string unknown_text(const std::string& name) { return "Không có lệnh " + name; }

TestHost::TestHost(GtkHostOptions opts)
    : launched_(std::make_shared<std::vector<std::string>>()), mu_(std::make_shared<std::mutex>()) {
  if (!opts.launch) {
    // The lambda copies the shared pointers, so the list and mutex live as long as the host keeps
    // the hook. Each URI is recorded and reported as success without opening anything.
    opts.launch = [l = launched_, m = mu_](const std::string& uri) -> Result<void> {
      std::lock_guard lock(*m);
      l->push_back(uri);
      return {};
    };
  }
  auto cfg = app_context();
  host = std::make_unique<GtkHost>(*cfg, std::move(opts));
}

std::vector<std::string> TestHost::launched() const {
  std::lock_guard lock(*mu_);
  // Returns a copy taken under the lock, safe to compare after the host goes on launching.
  return *launched_;
}

}  // namespace brimvale::testing
