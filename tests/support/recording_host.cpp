#include "tests/support/recording_host.hpp"

namespace brimvale::test {

void RecordingHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mu_);
  events_.emplace_back(std::string(event), payload);
}

void RecordingHost::request_exit(int code) {
  std::lock_guard lock(mu_);
  if (!exit_code_) exit_code_ = code;
}

std::vector<std::string> RecordingHost::pick(PickKind kind, const std::string& title) {
  std::lock_guard lock(mu_);
  picks_.emplace_back(kind, title);
  return pick_answer_;
}

Result<void> RecordingHost::open_uri(const std::string& uri) {
  std::lock_guard lock(mu_);
  if (open_failure_) return fail(*open_failure_);
  opened_.push_back(uri);
  return {};
}

Result<void> RecordingHost::show_item(const std::string& path) {
  std::lock_guard lock(mu_);
  if (open_failure_) return fail(*open_failure_);
  shown_.push_back(path);
  return {};
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> RecordingHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}
std::optional<int> RecordingHost::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}
std::vector<std::string> RecordingHost::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}
std::vector<std::string> RecordingHost::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}
std::vector<std::pair<PickKind, std::string>> RecordingHost::picks() const {
  std::lock_guard lock(mu_);
  return picks_;
}
void RecordingHost::set_pick_answer(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  pick_answer_ = std::move(paths);
}
void RecordingHost::set_open_failure(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  open_failure_ = std::move(text);
}

}  // namespace brimvale::test
