#include "app/task_view.hpp"

#include <algorithm>
#include <chrono>

#include "app/app.hpp"

namespace brimvale {

using ojson = nlohmann::ordered_json;

ojson made_items_json(const std::vector<MadeItem>& items) {
  // One written form for made items everywhere: the task module's.
  return ojson::parse(made_item_serialize(items));
}

std::shared_ptr<Task> find_task(TaskList& jobs, std::uint64_t id) {
  std::lock_guard lock(jobs.list_mu);
  for (const auto& t : jobs.list) {
    if (t->id == id) return t;
  }
  return nullptr;
}

namespace {

template <class T>
std::vector<T> first_n(const std::vector<T>& v, std::size_t n) {
  return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

ojson task_row(Task& t, Clock& clock) {
  using namespace std::chrono;
  // Speed sample, then the state it is reported for.
  const std::uint64_t done = t.done.load();
  double bps = 0.0;
  {
    std::lock_guard speed(t.speed_mu);
    auto now = clock.now();
    double elapsed = now > t.speed.at ? duration<double>(now - t.speed.at).count() : 0.0;
    if (elapsed >= 0.8) {
      std::uint64_t delta = done > t.speed.bytes ? done - t.speed.bytes : 0;
      double rate = static_cast<double>(delta) / elapsed;
      t.speed.bps = t.speed.bps == 0.0 ? rate : 0.6 * t.speed.bps + 0.4 * rate;
      t.speed.bytes = done;
      t.speed.at = clock.now();
    }
    std::lock_guard state(t.state_mu);
    bps = t.state == TaskState::running ? t.speed.bps : 0.0;
  }
  std::uint64_t secs = 0;
  {
    std::lock_guard started(t.started_mu);
    std::lock_guard ended(t.ended_mu);
    if (t.started) {
      auto end = t.ended ? *t.ended : clock.now();
      if (end > *t.started) secs = static_cast<std::uint64_t>(duration_cast<seconds>(end - *t.started).count());
    }
  }

  ojson row = ojson::object();
  row["id"] = t.id;
  row["kind"] = t.kind;
  row["title"] = t.title;
  row["dest"] = t.dest;
  std::lock_guard state(t.state_mu);
  row["st"] = task_state_text(t.state);
  std::lock_guard stage(t.stage_mu);
  row["stage"] = t.stage;
  row["total"] = t.total.load();
  row["done"] = done;
  row["files"] = t.files.load();
  row["ok"] = t.ok.load();
  row["err"] = t.err.load();
  row["skip"] = t.skip.load();
  row["limit"] = t.limit.load();
  row["active"] = t.active.load();
  row["auto"] = t.auto_threads.load();
  row["bps"] = bps;
  row["secs"] = secs;
  std::lock_guard log(t.log_mu);
  ojson lines = ojson::array();
  for (auto it = t.log.rbegin(); it != t.log.rend() && lines.size() < 60; ++it) lines.push_back(*it);
  row["log"] = std::move(lines);
  std::lock_guard fails(t.fails_mu);
  row["fails"] = first_n(t.fails, 100);
  std::lock_guard cur(t.cur_mu);
  row["cur"] = first_n(t.cur, 12);
  std::lock_guard result(t.result_mu);
  row["result"] = t.result;
  std::lock_guard made(t.made_mu);
  row["made"] = made_items_json(first_n(t.made, 20));
  row["made_n"] = t.made.size();
  std::lock_guard shared(t.shared_mu);
  row["shared"] = t.shared;
  return row;
}

}  // namespace

ojson tasks_snapshot(App& app) {
  ojson out = ojson::array();
  std::lock_guard lock(app.jobs->list_mu);
  for (auto it = app.jobs->list.rbegin(); it != app.jobs->list.rend(); ++it) {
    out.push_back(task_row(**it, *app.clock));
  }
  return out;
}

}  // namespace brimvale
