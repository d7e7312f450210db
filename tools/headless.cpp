// brimvale-headless: drives the real dispatcher without a window (test tool).
//
// Builds App in the data folder its environment names (XDG_DATA_HOME, TMPDIR,
// BRIMVALE_SERVER, ...), reads one JSON object per line on stdin and prints one
// line per reply and per event on stdout:
//   in:  {"id":1,"cmd":"boot","args":{}}
//   out: {"id":1,"ok":...}   or   {"id":1,"err":"..."}
//   out: {"event":"ask-quit","payload":null}
// Two lines stand for what the window would do:
//   in:  {"id":7,"window":"close"}   → {"id":7,"close":"allowed"|"prevented"}
// and what the host was asked to open or show is printed as
//   out: {"host":"open_uri","arg":"https://..."}
// The process exits with the code of the host's exit request, or 0 once input
// has ended and every pending reply has been printed.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/quit.hpp"
#include "app/sweep.hpp"
#include "core/jobs/download_bundle.hpp"
#include "platform/host.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"

namespace brimvale {
namespace {

using ojson = nlohmann::ordered_json;

class Output {
 public:
  void line(const ojson& j) {
    std::lock_guard lock(mu_);
    std::string s = json::dump_compact(j);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// The main loop: a queue of closures run on the thread that called run().
class MainLoop {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void quit(int code) {
    std::lock_guard lock(mu_);
    if (!exit_code_) exit_code_ = code;
    cv_.notify_all();
  }
  void reply_started() {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  void reply_done() {
    std::lock_guard lock(mu_);
    --pending_;
    cv_.notify_all();
  }
  void input_ended() {
    std::lock_guard lock(mu_);
    input_ended_ = true;
    cv_.notify_all();
  }
  int run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] {
          return !queue_.empty() || exit_code_ || (input_ended_ && pending_ == 0);
        });
        if (exit_code_) return *exit_code_;
        if (queue_.empty()) return 0;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  int pending_ = 0;
  bool input_ended_ = false;
};

class DriverHost final : public Host {
 public:
  DriverHost(Output& out, MainLoop& loop) : out_(out), loop_(loop) {}
  void emit(std::string_view event, const ojson& payload) override {
    out_.line(ojson{{"event", event}, {"payload", payload}});
  }
  void request_exit(int code) override { loop_.quit(code); }
  void run_on_main(std::function<void()> fn) override { loop_.post(std::move(fn)); }
  std::vector<std::string> pick(PickKind, const std::string&) override { return {}; }
  Result<void> open_uri(const std::string& uri) override {
    out_.line(ojson{{"host", "open_uri"}, {"arg", uri}});
    return {};
  }
  Result<void> show_item(const std::string& path) override {
    out_.line(ojson{{"host", "show_item"}, {"arg", path}});
    return {};
  }

 private:
  Output& out_;
  MainLoop& loop_;
};

// The id echoed with a reply: the caller's own when it is a number or a text,
// else null (anything larger would be copied into every reply it names).
nlohmann::json echo_id(nlohmann::json& msg) {
  auto it = msg.find("id");
  if (it == msg.end() || !(it->is_number() || it->is_string())) return nullptr;
  return std::move(*it);
}

void handle_line(App& app, DriverHost& host, Output& out, MainLoop& loop, const std::string& text) {
  // nlohmann stops at a NUL byte as if the line ended there.
  nlohmann::json msg = text.find('\0') == std::string::npos
                           ? json::parse_marking_duplicates(text)
                           : nlohmann::json(nlohmann::json::value_t::discarded);
  if (msg.is_discarded() || !msg.is_object()) {
    out.line(ojson{{"id", nullptr}, {"err", "dòng vào không phải một đối tượng JSON"}});
    return;
  }
  nlohmann::json id = echo_id(msg);
  if (msg.contains("window")) {
    bool allowed = guard_window_close(app, host);
    out.line(ojson{{"id", id}, {"close", allowed ? "allowed" : "prevented"}});
    return;
  }
  auto cmd = msg.find("cmd");
  if (cmd != msg.end() && !cmd->is_string()) {
    out.line(ojson{{"id", id}, {"err", "\"cmd\" phải là một chuỗi"}});
    return;
  }
  std::string name = cmd == msg.end() ? std::string() : cmd->get<std::string>();
  // Moved, never copied: the arguments may nest as deep as the reader allows.
  auto found = msg.find("args");
  nlohmann::json args = found == msg.end() ? nlohmann::json::object() : std::move(*found);
  loop.reply_started();
  Reply reply([&out, &loop, id = std::move(id)](ReplyValue v) {
    if (v) {
      out.line(ojson{{"id", id}, {"ok", *v}});
    } else {
      out.line(ojson{{"id", id}, {"err", v.error()}});
    }
    loop.reply_done();
  });
  invoke_handler(app, host, name, std::move(args), std::move(reply));
}

int run() {
  Output out;
  MainLoop loop;
  DriverHost host(out, loop);
  auto app = app_setup(AppEnv::from_process());
  if (!app) {
    std::fprintf(stderr, "brimvale-headless: %s\n", app.error().text().c_str());
    return 1;
  }
  std::shared_ptr<App> a = *app;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      loop.post([&, line] { handle_line(*a, host, out, loop, line); });
    }
    loop.post([&] { loop.input_ended(); });
  });
  reader.detach();
  int code = loop.run();
  // What the program does once its window has gone.
  (void)remove_own_job_folders(*a, kQuitCleanUpBound);
  std::fflush(stdout);
  // Workers may still run; leave without running destructors under them.
  ::_exit(code);
}

}  // namespace
}  // namespace brimvale

int main() {
  brimvale::map_large_allocations();
  return brimvale::run();
}
