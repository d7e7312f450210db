// FakeHost: a Host that records what the local-machine commands asked of the
// window and answers dialogs from a script. Single-threaded tests only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host.hpp"

namespace brimvale::test {

class FakeHost final : public Host {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void request_exit(int) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  std::vector<std::string> pick(PickKind k, const std::string& t) override {
    picks.emplace_back(k, t);
    return pick_answer;
  }
  Result<void> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    if (failure) return fail(*failure);
    return {};
  }
  Result<void> show_item(const std::string& path) override {
    shown.push_back(path);
    if (failure) return fail(*failure);
    return {};
  }

  std::vector<std::string> pick_answer;
  std::vector<std::pair<PickKind, std::string>> picks;
  std::vector<std::string> opened, shown;
  // When set, open_uri and show_item fail with this text.
  std::optional<std::string> failure;
};

}  // namespace brimvale::test
