// RecordingHost: a Host for tests that records what commands asked of the window.
//
// Thread-safe. `run_on_main` runs the function at once on the calling thread
// (tests have no event loop). `pick` answers with `pick_answer`.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.hpp"

namespace brimvale::test {

class RecordingHost final : public Host {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void request_exit(int code) override;
  void run_on_main(std::function<void()> fn) override { fn(); }
  std::vector<std::string> pick(PickKind kind, const std::string& title) override;
  Result<void> open_uri(const std::string& uri) override;
  Result<void> show_item(const std::string& path) override;

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const;
  std::optional<int> exit_code() const;
  std::vector<std::string> opened() const;
  std::vector<std::string> shown() const;
  std::vector<std::pair<PickKind, std::string>> picks() const;

  // What pick answers.
  void set_pick_answer(std::vector<std::string> paths);
  // Makes open_uri / show_item fail with this text.
  void set_open_failure(std::optional<std::string> text);

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
  std::optional<int> exit_code_;
  std::vector<std::string> opened_, shown_;
  std::vector<std::pair<PickKind, std::string>> picks_;
  std::vector<std::string> pick_answer_;
  std::optional<std::string> open_failure_;
};

}  // namespace brimvale::test
