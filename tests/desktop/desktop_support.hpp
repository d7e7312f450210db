// Helpers of the window tests: the GTK start, bounded waits on the main loop,
// running script in the page, reading the X server, a recording dispatcher.
//
// Main thread only, except where a function says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/gtk_host.hpp"

namespace brimvale::testing {

// Starts GTK once; false when there is no display.
bool gtk_ready();

// Runs the main loop until `pred` holds or `timeout` passes; returns pred().
bool pump_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the main loop for about `d`.
void pump_for(std::chrono::milliseconds d);

// Runs `body` as an async function in the page and returns its value as JSON
// text (nullopt on a script error or time-out). `body` may `await`.
std::optional<nlohmann::json> page_call(WebKitWebView* view, const std::string& body,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until the view has loaded, the page's interface exists and its
// scripts have run (the document is complete).
bool wait_loaded(GtkHost& host);

// The X window id of the host's window, as "0x...".
std::string xid_of(GtkHost& host);
// Output of a command (stdout), for xprop and xwininfo.
std::string run_capture(const std::string& cmd);

// A dispatcher that records every call and answers from a table of handlers
// (any thread may read the records).
class RecordingDispatch {
 public:
  using Handler = std::function<void(const nlohmann::json& args, Reply reply)>;
  void on(const std::string& name, Handler h);
  Dispatch fn();
  std::vector<std::pair<std::string, nlohmann::json>> calls() const;
  std::optional<nlohmann::json> last_args(const std::string& name) const;
  std::size_t count(const std::string& name) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> calls_;
  std::vector<std::pair<std::string, Handler>> handlers_;
};

// The text a test dispatcher answers for an unknown name.
std::string unknown_text(const std::string& name);

// A host on the real configuration, with nothing launched for real.
struct TestHost {
  explicit TestHost(GtkHostOptions opts = {});
  std::vector<std::string> launched() const;
  std::shared_ptr<std::vector<std::string>> launched_;
  std::shared_ptr<std::mutex> mu_;
  std::unique_ptr<GtkHost> host;
};

}  // namespace brimvale::testing
