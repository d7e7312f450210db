// GtkHost: the program's one window on GTK 3 + WebKitGTK, and the Host that
// commands use to reach it.
//
// The window "main" shows the packed page from the app's own scheme
// (brimvale://app/), with the command bridge of bridge.hpp injected into its
// top frame. Every call of the page goes to the dispatch function on the main
// thread, in arrival order; its Reply may be answered on any thread and the
// answer is carried back to the main thread. A close request of the window asks
// the close hook first (true lets it close); when the hook keeps the window open
// while no page can be asked (its web process has died and the page is not back
// yet), the window asks the quit question itself and "Thoát" calls the `quit`
// command as the page would. A web process that dies is replaced: the page is
// loaded again. The window closing ends `run` with code 0; `request_exit(code)`
// ends it with `code`.
//
// What the page may do is narrowed to the program's own page: navigation away
// from the app scheme is refused (a web link the user follows goes to the
// system browser instead), new windows are refused, a call is answered only
// while the view shows the app's page, the context menu keeps only editing
// entries, the inspector is off in release builds.
//
// `show_item` answers at once: the file manager is asked over D-Bus from the
// main loop, and when none answers the folder holding the item is opened.
//
// Threads: construct, `set_*`, `load_page` and `run` on the main thread (the
// thread that initialised GTK). The Host methods may be called from any thread;
// `pick` must not be called on the main thread while `run` is on the stack from
// a nested loop you rely on (it then runs the dialog in a nested loop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/assets.hpp"
#include "platform/desktop/app_config.hpp"
#include "platform/host.hpp"
#include "platform/reply.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitContextMenu WebKitContextMenu;

namespace brimvale {

// Receives every command call of the page; called on the main thread.
using Dispatch = std::function<void(const std::string& name, nlohmann::json args, Reply reply)>;
// Asked when the user closes the window; true lets the window close.
using CloseHook = std::function<bool()>;

struct GtkHostOptions {
  // Opens a URI with the system's default handler; GIO's by default. Tests
  // replace it so nothing is launched.
  std::function<Result<void>(const std::string& uri)> launch;
  // Answers a request of the app scheme by path; `serve_page_file` by default.
  std::function<Result<ServedFile>(std::string_view path)> serve;
  // Bus name of the file manager asked to show an item.
  std::string file_manager_bus = "org.freedesktop.FileManager1";
  // Test tools only: the view is made for a WebDriver session (WebKit drives
  // no other view). Automation itself is allowed on the web context by the
  // tool; the program never allows it.
  bool controlled_by_automation = false;
  // Test tools only: further scripts put into the page's top frame at document
  // start, after the bridge.
  std::vector<std::string> extra_scripts;
};

class GtkHost final : public Host {
 public:
  // Creates the window (shown, not yet loaded). GTK must be initialised.
  explicit GtkHost(const AppConfig& config, GtkHostOptions options = {});
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  void set_dispatch(Dispatch dispatch);
  void set_close_hook(CloseHook hook);
  // Loads "brimvale://app" + path ("/index.html" by default).
  void load_page(std::string_view path = "/index.html");
  // Runs the event loop until the window closes (0) or `request_exit`.
  int run();
  // True once the window is gone or an exit was requested.
  bool finished() const;
  // The code `run` returns (0 until an exit with another code is requested).
  int exit_code() const;

  GtkWidget* window() const;
  WebKitWebView* view() const;
  // Destroys the window (and any dialog of it) and makes the window system
  // take it off the screen now. Main thread.
  void close_window();

  // Host
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void request_exit(int code) override;
  void run_on_main(std::function<void()> fn) override;
  std::vector<std::string> pick(PickKind kind, const std::string& title) override;
  Result<void> open_uri(const std::string& uri) override;
  Result<void> show_item(const std::string& path) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// Opens `uri` with the system's default handler (GIO).
Result<void> launch_default_for_uri(const std::string& uri);

// Cuts WebKit's context menu down to its editing entries (cut, copy, paste,
// delete, select all); false when none is left.
bool keep_editing_entries(WebKitContextMenu* menu);

}  // namespace brimvale
