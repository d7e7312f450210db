// Host: what the command layer needs of the desktop framework.
//
// The GTK window implements it (platform/desktop); tests and the headless
// driver use a recording implementation. Command bodies never touch GTK.
//
// Threads: `emit`, `request_exit`, `run_on_main`, `open_uri` and `show_item`
// may be called from any thread. `pick` blocks until the user answers and must
// not be called on the main thread (the GTK host runs the dialog there and hands
// the answer back).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace brimvale {

enum class PickKind {
  folders,    // several folders
  files,      // several files, of any type
  one_folder  // one folder
};

class Host {
 public:
  virtual ~Host() = default;

  // Sends an event to the page's listeners ("ask-quit", "upd-prog", ...).
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void request_exit(int code) = 0;
  // Runs `fn` on the main (event-loop) thread, soon, in call order.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Shows an open dialog and waits for the answer; empty when cancelled.
  // `title` empty means the system's default title.
  virtual std::vector<std::string> pick(PickKind kind, const std::string& title) = 0;
  // Opens a link (http/https) or a local folder with the system's handler.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Shows a file selected in the file manager; never opens or runs it.
  virtual Result<void> show_item(const std::string& path) = 0;
};

}  // namespace brimvale
