/*
 * Tests the task record and the task registry. A task is made through new_task into a TaskList,
 * then fed through push_log, push_error, add_made and cur_add, and read back through the task_*
 * accessors. The TaskRecord fixture pins the time zone and a FakeClock so that log stamps are
 * fixed text. TaskRegistryStates builds a list holding one task in each state, so cancel_all,
 * clear_final, find and views can be checked against known ids. The threaded tests read results
 * only after their jthreads are joined, which happens when the thread vectors are cleared.
 */
#include "core/task/task.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/write.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;

// Log stamps are local time; pin the zone so the expected texts are fixed.
class TaskRecord : public ::testing::Test {
 protected:
  // Saves any existing TZ so TearDown can put it back. had_tz_ separates an unset TZ from an empty
  // one, because only the first must be unset again.
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    // In POSIX TZ syntax the offset counts hours west, so -7 means seven hours east of UTC:
    // 02:03:04 UTC becomes 09:03:04.
    setenv("TZ", "ICT-7", 1);  // POSIX form: needs no zone database
    // tzset must follow setenv, or localtime keeps using the zone it read earlier.
    tzset();
    // 2026-01-01 02:03:04 UTC is 09:03:04 in Hanoi (UTC+7).
    clock_.set_wall(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + 2h + 3min + 4s);
  }
  void TearDown() override {
    // Restores the zone exactly as it was found, so later tests in the same process are not
    // shifted by seven hours.
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  // Every task here shares one kind, title and destination. Only the thread settings vary,
  // defaulting to 8 manual threads.
  std::shared_ptr<Task> make(bool auto_threads = false, std::uint64_t threads = 8) {
    return new_task(jobs_, "up", "Tải lên a.txt", "Drive: /", threads, auto_threads);
  }

  FakeClock clock_;
  // Declared after clock_ so that clock_ is constructed first, because the list keeps a reference
  // to it for timestamps.
  TaskList jobs_{3, clock_};
  std::string saved_tz_;
  bool had_tz_ = false;
};

// Ids come from a counter in the list, not from its size. After both tasks are cleared the next id
// is 3, not 1.
TEST_F(TaskRecord, NewTaskStartsQueuedWithIdsFromOneNeverReused) {
  auto a = make();
  auto b = make();
  EXPECT_EQ(a->id, 1u);
  EXPECT_EQ(b->id, 2u);
  EXPECT_EQ(a->kind, "up");
  EXPECT_EQ(a->title, "Tải lên a.txt");
  EXPECT_EQ(a->dest, "Drive: /");
  EXPECT_EQ(task_stage(*a), "Đang xếp hàng");
  EXPECT_EQ(task_state(*a), TaskState::queued);
  EXPECT_FALSE(a->started.has_value());
  EXPECT_FALSE(a->ended.has_value());
  EXPECT_TRUE(task_log(*a).empty());
  // The speed sample starts at the creation time on the fake clock.
  EXPECT_EQ(a->speed.at, clock_.now());
  EXPECT_FALSE(a->cancel.cancelled());
  EXPECT_FALSE(a->paused.load());
  ASSERT_EQ(jobs_.tasks().size(), 2u);
  EXPECT_EQ(jobs_.tasks()[0], a);
  // clear_final drops only final states, so both tasks are moved to one first.
  set_task_state(*a, TaskState::done);
  set_task_state(*b, TaskState::cancelled);
  jobs_.clear_final();  // as tasks_clear would
  EXPECT_TRUE(jobs_.tasks().empty());
  EXPECT_EQ(make()->id, 3u);
}

TEST_F(TaskRecord, LimitIsFourWithAutomaticThreads) {
  struct Case { bool auto_threads; std::uint64_t threads; std::uint64_t limit; };
  // With auto_threads the limit starts at 4 whatever threads says, even 0. Without it the limit is
  // threads unchanged, here 16 or 50.
  for (const Case& c : {Case{true, 16, 4}, Case{false, 16, 16}, Case{false, 50, 50}, Case{true, 0, 4}}) {
    auto t = make(c.auto_threads, c.threads);
    EXPECT_EQ(t->limit.load(), c.limit);
    EXPECT_EQ(t->auto_threads.load(), c.auto_threads);
  }
}

TEST_F(TaskRecord, LogLineIsLocalTimeThenText) {
  auto t = make();
  push_log(*t, "Bắt đầu");
  EXPECT_EQ(task_log(*t), std::vector<std::string>{"09:03:04 Bắt đầu"});
  // 17:00 UTC plus seven hours is 00:00 local time, which checks that the hour wraps to 00 and the
  // date part is not shown.
  clock_.set_wall(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + 17h);  // 00:00 next day
  push_log(*t, "x");
  EXPECT_EQ(task_log(*t).back(), "00:00:00 x");
}

TEST_F(TaskRecord, LogKeepsNewest300Lines) {
  auto t = make();
  // 301 pushes against a cap of 300 drop the oldest line, so "1" is gone and the front is "2".
  for (int i = 1; i <= 301; ++i) push_log(*t, std::to_string(i));
  auto log = task_log(*t);
  ASSERT_EQ(log.size(), 300u);
  EXPECT_EQ(log.front(), "09:03:04 2");
  EXPECT_EQ(log.back(), "09:03:04 301");
  // Every kept line must be an HH:MM:SS stamp, one space, then the pushed number.
  const std::regex form(R"(^\d\d:\d\d:\d\d \d+$)");
  for (const auto& line : log) EXPECT_TRUE(std::regex_match(line, form)) << line;
}

TEST_F(TaskRecord, PushErrorShowsOutermostMessageOnly) {
  auto t = make();
  // Only the outer message of a wrapped error reaches the fails list and the log, and the inner
  // cause text is left out. err rises once per push.
  push_error(*t, "a.txt", Error::wrap("Không đọc được a.txt", Error("C: hỏng đĩa")));
  EXPECT_EQ(t->err.load(), 1u);
  EXPECT_EQ(task_fails(*t), std::vector<std::string>{"a.txt: Không đọc được a.txt"});
  EXPECT_EQ(task_log(*t), std::vector<std::string>{"09:03:04 a.txt: Không đọc được a.txt"});
}

TEST_F(TaskRecord, ErrorsPast500AreCountedAndLoggedButNotKept) {
  auto t = make();
  // All 501 are counted and logged, but the fails list keeps the first 500 and ignores later ones.
  // The log, by contrast, keeps the newest lines.
  for (int i = 1; i <= 501; ++i) push_error(*t, "f" + std::to_string(i), Error("hỏng"));
  EXPECT_EQ(t->err.load(), 501u);
  auto fails = task_fails(*t);
  ASSERT_EQ(fails.size(), 500u);
  EXPECT_EQ(fails.front(), "f1: hỏng");
  EXPECT_EQ(fails.back(), "f500: hỏng");
  EXPECT_EQ(task_log(*t).back(), "09:03:04 f501: hỏng");
}

TEST_F(TaskRecord, AddMadeSkipsEmptyAndRepeatedIdsAndStopsAt1000) {
  auto t = make();
  // An empty id is dropped entirely.
  add_made(*t, "k1", "", "no id", false);
  EXPECT_TRUE(task_made_items(*t).empty());
  add_made(*t, "k1", "id1", "a", false);
  // A repeated id is ignored even with a different key, name and dir flag, so the first entry
  // wins.
  add_made(*t, "k2", "id1", "other name", true);
  auto made = task_made_items(*t);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].k, "k1");
  EXPECT_EQ(made[0].name, "a");
  EXPECT_EQ(made[0].link, "");
  EXPECT_FALSE(made[0].dir);
  // These are 1000 more calls on top of id1. The list holds id1 through id1000 and rejects id1001,
  // keeping the oldest entries.
  for (int i = 2; i <= 1001; ++i) add_made(*t, "k", "id" + std::to_string(i), "n", false);
  made = task_made_items(*t);
  ASSERT_EQ(made.size(), 1000u);
  EXPECT_EQ(made.back().id, "id1000");
}

// Each guard removes one matching entry of its name when destroyed. Two guards on the same name
// leave one entry after the first ends.
TEST_F(TaskRecord, ItemGuardsRemoveOneEntryEach) {
  auto t = make();
  {
    ItemGuard a = cur_add(t, "same.txt");
    ItemGuard other = cur_add(t, "b.txt");
    {
      ItemGuard b = cur_add(t, "same.txt");
      EXPECT_EQ(task_cur(*t), (std::vector<std::string>{"same.txt", "b.txt", "same.txt"}));
    }
    // Destroying b removed the earlier "same.txt", leaving b.txt first.
    EXPECT_EQ(task_cur(*t), (std::vector<std::string>{"b.txt", "same.txt"}));
    // Moving a guard hands over its entry: the moved-from guard removes nothing, so the size stays
    // 2 until moved and other go out of scope.
    ItemGuard moved = std::move(a);
    EXPECT_EQ(task_cur(*t).size(), 2u);
  }
  EXPECT_TRUE(task_cur(*t).empty());
}

// set_stage and set_stage_owned both set the stage text and append it to the log with the current
// stamp.
TEST_F(TaskRecord, SetStageAlsoLogs) {
  auto t = make();
  set_stage(*t, "Đang tải lên");
  set_stage_owned(*t, std::string("Xong"));
  EXPECT_EQ(task_stage(*t), "Xong");
  EXPECT_EQ(task_log(*t), (std::vector<std::string>{"09:03:04 Đang tải lên", "09:03:04 Xong"}));
}

// As task_made and the upload's reply write them.
TEST(MadeItemSerialize, KeysInDeclaredOrderNoSpaces) {
  // An empty vector writes as an empty array.
  EXPECT_EQ(json::write_compact(std::vector<MadeItem>{}), "[]");
  // The initializer order is k, id, name, link, dir, but the JSON puts dir before link. The quotes
  // in the name must come out escaped and the non-ASCII name raw.
  std::vector<MadeItem> items{{"k1", "id1", "a \"b\".txt", "", false},
                              {"k2", "id2", "Thư mục", "https://x/y", true}};
  EXPECT_EQ(json::write_compact(items),
            R"([{"k":"k1","id":"id1","name":"a \"b\".txt","dir":false,"link":""},)"
            R"({"k":"k2","id":"id2","name":"Thư mục","dir":true,"link":"https://x/y"}])");
}

TEST(TaskStateText, PinsThePageTexts) {
  const std::vector<std::string> want{"queued", "running", "paused", "done", "failed", "cancelled"};
  // The enum values 0 to 5 map in declaration order to the texts the page reads.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(task_state_text(TaskState(i)), want[i]);
}

// Eight threads times 100 tasks must give 800 tasks whose sorted ids are exactly 1 to 800, with no
// gap and no duplicate.
TEST(TaskRegistry, ConcurrentCreationGivesUniqueIds) {
  TaskList jobs(3);
  std::vector<std::jthread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        auto t = new_task(jobs, "up", "t", "d", 8, false);
        push_log(*t, "x");
        push_error(*t, "n", Error("e"));
      }
    });
  }
  // Clearing the vector joins every jthread before the list is read.
  ts.clear();
  const auto tasks = jobs.tasks();
  ASSERT_EQ(tasks.size(), 800u);
  std::vector<std::uint64_t> ids;
  for (auto& t : tasks) ids.push_back(t->id);
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
}

// The registry's own operations over one list holding every state once.
class TaskRegistryStates : public ::testing::Test {
 protected:
  // Ids 1 to 6 are given in kStates order, so kStates[id - 1] is each task's state.
  TaskRegistryStates() {
    for (TaskState s : kStates) {
      auto t = new_task(jobs_, "up", "t", "d", 8, false);
      set_task_state(*t, s);
    }
  }
  static constexpr TaskState kStates[] = {TaskState::queued, TaskState::done,   TaskState::running,
                                          TaskState::failed, TaskState::paused, TaskState::cancelled};
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (const auto& t : jobs_.tasks()) out.push_back(t->id);
    return out;
  }
  TaskList jobs_{3};
};

TEST_F(TaskRegistryStates, CancelAllFiresEveryTokenAndLeavesTheStatesToTheRunners) {
  // Every token fires but no state changes: turning a cancel into a final state is the runners'
  // job.
  jobs_.cancel_all();
  for (const auto& t : jobs_.tasks()) {
    EXPECT_TRUE(t->cancel.cancelled()) << t->id;
    EXPECT_EQ(task_state(*t), kStates[t->id - 1]) << t->id;
  }
  // Nothing is dropped: the list stays whole until someone clears it.
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TaskRegistryStates, ClearFinalKeepsTheActiveTasksInTheirOrder) {
  // Done, failed and cancelled (ids 2, 4, 6) go, while queued, running and paused (1, 3, 5) stay
  // in their original order.
  jobs_.clear_final();
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 3, 5}));
  EXPECT_TRUE(jobs_.any_active());
  // Once every remaining task is final, any_active turns false and a second clear empties the
  // list.
  for (const auto& t : jobs_.tasks()) set_task_state(*t, TaskState::done);
  EXPECT_FALSE(jobs_.any_active());
  jobs_.clear_final();
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(new_task(jobs_, "up", "t", "d", 8, false)->id, 7u);  // ids are never reused
}

TEST_F(TaskRegistryStates, FindAndViewsSeeTheListAsItStands) {
  // find returns null for id 0 and for an id past the last one made.
  EXPECT_EQ(jobs_.find(4)->id, 4u);
  EXPECT_EQ(jobs_.find(7), nullptr);
  EXPECT_EQ(jobs_.find(0), nullptr);
  std::vector<std::uint64_t> newest_first;
  // views lists the newest first, which is the reverse of the order tasks() holds.
  for (const TaskView& v : jobs_.views()) newest_first.push_back(v.id);
  EXPECT_EQ(newest_first, (std::vector<std::uint64_t>{6, 5, 4, 3, 2, 1}));
  jobs_.clear_final();
  // A cleared task can no longer be found, and views shrink with the list.
  EXPECT_EQ(jobs_.find(4), nullptr);
  EXPECT_EQ(jobs_.views().size(), 3u);
}

// Every operation at once from several threads (run under the TSan build):
// creation, lookups, views, state changes, cancel-all and clear-final never
// race, and no task that was still active is ever dropped.
TEST(TaskRegistry, EveryOperationMayRunAtOnce) {
  TaskList jobs(3);
  std::atomic<bool> stop{false};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)jobs.views();
        (void)jobs.any_active();
        (void)jobs.find(5);
        jobs.cancel_all();
        jobs.clear_final();
      }
    });
  }
  std::vector<std::jthread> makers;
  for (int i = 0; i < 4; ++i) {
    makers.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        auto t = new_task(jobs, "up", "t", "d", 8, false);
        if (j % 2 == 0) set_task_state(*t, TaskState::done);
      }
    });
  }
  // Joins the makers first, so every task exists before the readers stop and the last clear_final
  // runs.
  makers.clear();
  stop = true;
  readers.clear();
  jobs.clear_final();
  const auto left = jobs.tasks();
  EXPECT_EQ(left.size(), 400u);  // the odd ones stayed queued
  for (const auto& t : left) EXPECT_EQ(task_state(*t), TaskState::queued);
}

}  // namespace
}  // namespace brimvale
