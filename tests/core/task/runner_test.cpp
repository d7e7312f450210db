/*
 * Checks the task runner behind start_task. A runner first waits for a permit from the TaskList
 * semaphore, in registration order and without holding a pool thread. It then marks the task
 * running, runs the body and then the after-hook. Only after that does it write the final state,
 * result, stage and log line, and it gives the permit back as its last step. The fixture's start
 * and start_body wrap start_task with ThreadChoice{8, false} and, for start, a body that waits at
 * a gate. TearDown checks every permit came back. The tests cover queueing, cancel while queued,
 * many queued tasks, the final-state table, a throwing body, pause keeping the permit, changing
 * the permit count, start order, the after-hook, task_checkpoint and choose_threads.
 */
#include "core/task/runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/thread_pool.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::wait_for;

class Runner : public ::testing::Test {
 protected:
  // A task whose body waits at `gate`, then returns `outcome`.
  std::shared_ptr<Task> start(std::shared_ptr<Gate> gate, Result<std::string> outcome = std::string("Xong"),
                              std::atomic<int>* ran = nullptr) {
    // ran counts entries into the body, so a test can prove a queued or cancelled task never ran
    // its body.
    return start_body([gate, outcome, ran](const std::shared_ptr<JobContext>&,
                                           const std::shared_ptr<Task>& task) -> Result<std::string> {
      if (ran) ++*ran;
      gate->wait(task->cancel);
      return outcome;
    });
  }
  // The TaskRequest asks for no thread count and passes the body and the optional after-hook
  // through.
  std::shared_ptr<Task> start_body(JobBody body, AfterBody after = {}) {
    return start_task(*jobs_, nullptr, ThreadChoice{8, false},
                      TaskRequest{"up", "t", "d", std::nullopt, std::move(body), std::move(after)});
  }
  bool wait_state(const std::shared_ptr<Task>& t, TaskState s) {
    return wait_for([&] { return task_state(*t) == s; });
  }
  bool wait_final(const std::shared_ptr<Task>& t) {
    return wait_for([&] { return task_state_final(task_state(*t)); });
  }

  // Every runner has given its permit back (its last step) before the clock goes.
  void TearDown() override {
    // available() is compared with the current limit, so a test that lowers the permits is checked
    // against the lowered count.
    EXPECT_TRUE(wait_for([&] { return jobs_->sem->available() == jobs_->limit.load(); }));
  }

  FakeClock clock_;
  // One permit by default, so a second task queues behind the first. One test replaces this list
  // with a three-permit one.
  std::shared_ptr<TaskList> jobs_ = std::make_shared<TaskList>(1, clock_);
};

TEST_F(Runner, SecondTaskWaitsQueuedUntilFirstHasWrittenItsFinalState) {
  auto g1 = std::make_shared<Gate>();
  auto first = start(g1);
  ASSERT_TRUE(wait_state(first, TaskState::running));
  std::atomic<bool> saw_first_final{false};
  // The second body records at its start whether the first was already final. That shows the
  // permit passes only after the first task's final state is written.
  auto second = start_body([&](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>&) -> Result<std::string> {
                             saw_first_final = task_state_final(task_state(*first));
                             return std::string("ok");
                           });
  // Its runner is waiting for the permit, not running.
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->waiting() == 1; }));
  EXPECT_EQ(task_state(*second), TaskState::queued);
  // The stage text a task shows while it waits for its permit.
  EXPECT_EQ(task_stage(*second), "Đang xếp hàng");
  g1->open();
  ASSERT_TRUE(wait_final(second));
  EXPECT_TRUE(saw_first_final.load());
  EXPECT_EQ(task_state(*first), TaskState::done);
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->available() == 1; }));
}

// A queued task that is cancelled leaves the semaphore queue and ends cancelled with the cancel
// stage and one log line. It has no start or end time and an empty result, and its body never
// runs.
TEST_F(Runner, CancellingAQueuedTaskEndsItWithoutAPermit) {
  auto g1 = std::make_shared<Gate>();
  auto first = start(g1);
  ASSERT_TRUE(wait_state(first, TaskState::running));
  std::atomic<int> ran{0};
  auto queued = start(std::make_shared<Gate>(), std::string("x"), &ran);
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->waiting() == 1; }));
  queued->cancel.cancel();
  ASSERT_TRUE(wait_state(queued, TaskState::cancelled));
  EXPECT_EQ(task_stage(*queued), "Đã huỷ");
  EXPECT_EQ(task_log(*queued).size(), 1u);
  EXPECT_NE(task_log(*queued)[0].find(" Đã huỷ"), std::string::npos);
  EXPECT_FALSE(queued->started.has_value());
  EXPECT_FALSE(queued->ended.has_value());
  EXPECT_EQ(task_result(*queued), "");
  EXPECT_EQ(jobs_->sem->waiting(), 0u);
  EXPECT_EQ(task_state(*first), TaskState::running);
  g1->open();
  ASSERT_TRUE(wait_final(first));
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->available() == 1; }));
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(Runner, QueuedTasksHoldNoThreadSoManyNeverExhaustThePool) {
  // Far more queued tasks than the command pool has threads: each waits for
  // its permit without one, so the running task's own work is never starved
  // and every queued one still ends as soon as it is cancelled.
  auto gate = std::make_shared<Gate>();
  const std::size_t threads_before = ThreadPool::async().threads();
  auto first = start(gate);
  ASSERT_TRUE(wait_state(first, TaskState::running));
  std::vector<std::shared_ptr<Task>> queued;
  for (int i = 0; i < 500; ++i) queued.push_back(start(gate));
  // Five hundred queued runners add at most one thread to the shared async pool, because waiting
  // for a permit holds no thread.
  EXPECT_LE(ThreadPool::async().threads(), threads_before + 1);
  EXPECT_EQ(jobs_->sem->waiting(), 500u);
  // Cancelling one task in the middle of the queue ends only that task; its neighbour stays
  // queued.
  queued[250]->cancel.cancel();
  EXPECT_TRUE(wait_state(queued[250], TaskState::cancelled));
  EXPECT_EQ(task_state(*queued[249]), TaskState::queued);
  gate->open();
  for (const auto& t : queued) EXPECT_TRUE(wait_final(t));
  // The last registered task is still done once the permit has passed down the whole queue.
  EXPECT_EQ(task_state(*queued[499]), TaskState::done);
}

// Table of final outcomes. A success with errors and some good items is done, with " · N lỗi"
// added to the stage, for example err 3 and ok 10 give done and "S · 3 lỗi". The same errors with
// no good items give failed. A returned error gives failed, with the outer message as the result
// and "Lỗi: " plus that message as the stage. A cancel during the body gives cancelled with an
// empty result, whatever the body returned.
TEST_F(Runner, FinalStateResultAndStage) {
  struct Case {
    const char* name;
    Result<std::string> outcome;
    std::uint64_t err, ok;
    bool cancel_during;
    TaskState state;
    std::string result, stage;
  };
  const std::vector<Case> cases{
      {"failed items among good ones", std::string("S"), 3, 10, false, TaskState::done, "S", "S · 3 lỗi"},
      {"only failed items", std::string("S"), 3, 0, false, TaskState::failed, "S", "S · 3 lỗi"},
      {"no failed item", std::string("S"), 0, 0, false, TaskState::done, "S", "S"},
      {"body error", fail(Error::wrap("M", Error("cause"))), 0, 0, false, TaskState::failed, "M", "Lỗi: M"},
      {"success after cancel", std::string("S"), 0, 5, true, TaskState::cancelled, "", "Đã huỷ"},
      {"error after cancel", fail("Đã huỷ"), 1, 0, true, TaskState::cancelled, "", "Đã huỷ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = start_body([&c](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>& t) {
                             t->err = c.err;
                             t->ok = c.ok;
                             if (c.cancel_during) t->cancel.cancel();
                             return c.outcome;
                           });
    ASSERT_TRUE(wait_final(task));
    EXPECT_EQ(task_state(*task), c.state);
    EXPECT_EQ(task_result(*task), c.result);
    EXPECT_EQ(task_stage(*task), c.stage);
    // The last log line ends with the stage after a space.
    EXPECT_NE(task_log(*task).back().find(" " + c.stage), std::string::npos);
    EXPECT_TRUE(task->started.has_value());
    EXPECT_TRUE(task->ended.has_value());
    // There is one permit, so each case waits for it before the next case starts a task.
    ASSERT_TRUE(wait_for([&] { return jobs_->sem->available() == 1; }));
  }
}

// A thrown exception is handled like a returned error: its text becomes the result and the stage,
// and the permit still comes back.
TEST_F(Runner, ThrowingBodyEndsFailedAndGivesThePermitBack) {
  auto task = start_body([](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>&) -> Result<std::string> {
                           throw std::runtime_error("hỏng");
                         });
  ASSERT_TRUE(wait_final(task));
  EXPECT_EQ(task_state(*task), TaskState::failed);
  EXPECT_EQ(task_result(*task), "hỏng");
  EXPECT_EQ(task_stage(*task), "Lỗi: hỏng");
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->available() == 1; }));
  // The next task still runs.
  auto next = start(std::make_shared<Gate>());
  next->cancel.cancel();
  ASSERT_TRUE(wait_final(next));
}

// A paused task waits inside task_checkpoint and keeps its permit the whole time, so a task
// started meanwhile stays queued and never runs its body.
TEST_F(Runner, PausedTaskKeepsItsPermit) {
  auto g1 = std::make_shared<Gate>();
  auto first = start_body([g1](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>& t) -> Result<std::string> {
                            g1->wait(t->cancel);
                            if (auto c = task_checkpoint(*t); !c) return fail(c.error());
                            return std::string("ok");
                          });
  ASSERT_TRUE(wait_state(first, TaskState::running));
  set_task_paused(*first, true);
  EXPECT_EQ(task_state(*first), TaskState::paused);
  g1->open();
  ASSERT_TRUE(clock_.wait_for_sleepers(1, test::kWaitLimit));  // the job waits at its checkpoint
  std::atomic<int> ran{0};
  auto second = start(std::make_shared<Gate>(), std::string("x"), &ran);
  // A full 300ms tick passes while the first task is paused. The second task is still queued, its
  // body has not run and no permit is free.
  clock_.advance(300ms);
  ASSERT_TRUE(clock_.wait_for_sleepers(1, test::kWaitLimit));
  EXPECT_EQ(task_state(*second), TaskState::queued);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(jobs_->sem->available(), 0u);
  // Resume: the checkpoint lets the job through at its next look.
  set_task_paused(*first, false);
  EXPECT_EQ(task_state(*first), TaskState::running);
  // One tick lets the checkpoint see the resume; the first task ends and its permit goes to the
  // second.
  clock_.advance(300ms);
  ASSERT_TRUE(wait_final(first));
  EXPECT_EQ(task_state(*first), TaskState::done);
  ASSERT_TRUE(wait_for([&] { return ran.load() == 1; }));
  second->cancel.cancel();
  ASSERT_TRUE(wait_final(second));
}

// Lowering from 3 to 1 permits queues a withdrawal in the semaphore ahead of later waiters and
// stops no running task. Traced: waiting is 2 (the withdrawal and a), then 3 with b. The first two
// ends feed the withdrawal, which leaves waiting at 2. The third end's permit goes to a, and b
// follows a in order.
TEST_F(Runner, LoweringPermitsFromThreeToOneStopsNoJob) {
  jobs_ = std::make_shared<TaskList>(3, clock_);
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<std::shared_ptr<Task>> running;
  for (int i = 0; i < 3; ++i) {
    gates.push_back(std::make_shared<Gate>());
    running.push_back(start(gates.back()));
  }
  for (auto& t : running) ASSERT_TRUE(wait_state(t, TaskState::running));
  // cfg_set lowering max_tasks from 3 to 1.
  set_job_permits(*jobs_, 1);
  EXPECT_EQ(jobs_->limit.load(), 1u);
  std::atomic<int> ran{0};
  auto a = start(std::make_shared<Gate>(), std::string("a"), &ran);
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->waiting() == 2; }));  // withdrawal, a
  auto b = start(std::make_shared<Gate>(), std::string("b"), &ran);
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->waiting() == 3; }));  // then b
  for (auto& t : running) EXPECT_EQ(task_state(*t), TaskState::running);
  gates[0]->open();
  ASSERT_TRUE(wait_final(running[0]));
  gates[1]->open();
  ASSERT_TRUE(wait_final(running[1]));
  // Both permits given back went to the withdrawal; a and b still wait.
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->waiting() == 2; }));
  EXPECT_EQ(jobs_->sem->available(), 0u);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(task_state(*a), TaskState::queued);
  EXPECT_EQ(task_state(*b), TaskState::queued);
  gates[2]->open();
  ASSERT_TRUE(wait_for([&] { return ran.load() == 1; }));
  EXPECT_EQ(task_state(*a), TaskState::running);
  EXPECT_EQ(task_state(*b), TaskState::queued);
  a->cancel.cancel();
  ASSERT_TRUE(wait_final(a));
  ASSERT_TRUE(wait_state(b, TaskState::running));
  b->cancel.cancel();
  ASSERT_TRUE(wait_final(b));
  // The semaphore is back at the new limit of 1.
  ASSERT_TRUE(wait_for([&] { return jobs_->sem->available() == 1; }));
}

// Raising the permits to 2 starts the queued second task without waiting for the first to end.
TEST_F(Runner, RaisingPermitsLetsWaitingTasksStartAtOnce) {
  auto g1 = std::make_shared<Gate>();
  auto first = start(g1);
  ASSERT_TRUE(wait_state(first, TaskState::running));
  auto g2 = std::make_shared<Gate>();
  auto second = start(g2);
  EXPECT_EQ(task_state(*second), TaskState::queued);
  set_job_permits(*jobs_, 2);
  ASSERT_TRUE(wait_state(second, TaskState::running));
  g1->open();
  g2->open();
  ASSERT_TRUE(wait_final(first));
  ASSERT_TRUE(wait_final(second));
}

// Twenty-four tasks are registered while the only permit is held. Their bodies must record ids in
// exactly registration order.
TEST_F(Runner, TasksStartInTheOrderTheyWereRegistered) {
  // One permit, held while the others are registered: however the pool
  // schedules their runner threads, they must start one by one in order.
  auto gate = std::make_shared<Gate>();
  auto first = start(gate);
  ASSERT_TRUE(wait_state(first, TaskState::running));
  std::mutex mu;
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> registered;
  for (int i = 0; i < 24; ++i) {
    auto t = start_body([&](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>& task) -> Result<std::string> {
      std::lock_guard lock(mu);
      order.push_back(task->id);
      return std::string("ok");
    });
    registered.push_back(t->id);
  }
  gate->open();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mu);
    return order.size() == registered.size();
  }, 60s));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, registered);
}

// Registrations from many threads at once (eight uploads sent together):
// whatever ids they get, the tasks start in the order of their ids.
TEST_F(Runner, TasksRegisteredAtOnceStartInTheOrderOfTheirIds) {
  auto gate = std::make_shared<Gate>();
  auto first = start(gate);
  ASSERT_TRUE(wait_state(first, TaskState::running));
  std::mutex mu;
  std::vector<std::uint64_t> order;
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // A spin barrier, so all eight threads begin registering together and their registrations
      // interleave.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        start_body([&](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>& task) -> Result<std::string> {
          std::lock_guard lock(mu);
          order.push_back(task->id);
          return std::string("ok");
        });
      }
    });
  }
  for (std::thread& t : threads) t.join();
  gate->open();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mu);
    return order.size() == std::size_t{kThreads * kRounds};
  }, 60s));
  std::lock_guard lock(mu);
  // Ids come from registration, so a sorted record shows that start order follows ids even under
  // concurrent registration.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(Runner, AfterBodyHookRunsBeforeTheFinalState) {
  std::atomic<bool> was_running{false};
  auto task = start_body([](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>&) { return Result<std::string>("ok"); },
      [&](const std::shared_ptr<Task>& t) { was_running = task_state(*t) == TaskState::running; });
  ASSERT_TRUE(wait_final(task));
  EXPECT_TRUE(was_running.load());
}

// task_checkpoint returns at once when the task is neither paused nor cancelled. While paused, it
// sleeps 300ms at a time and checks again. It returns success at the first wake after resume, and
// it returns the cancel error when cancelled mid-sleep.
TEST(TaskCheckpoint, WaitsWhilePausedAndStopsOnCancel) {
  FakeClock clock;
  TaskList jobs(1, clock);
  auto task = new_task(jobs, "up", "t", "d", 8, false);
  EXPECT_TRUE(task_checkpoint(*task).has_value());
  EXPECT_TRUE(clock.sleeps().empty()) << "no wait when neither paused nor cancelled";

  set_task_paused(*task, true);
  std::atomic<int> outcome{-1};
  std::jthread t([&] { outcome = task_checkpoint(*task).has_value() ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  clock.advance(300ms);
  // A second sleep has begun, so the first wake found the task still paused and the checkpoint did
  // not return.
  ASSERT_TRUE(clock.wait_for_sleeps(2, test::kWaitLimit));
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  EXPECT_EQ(outcome.load(), -1);
  set_task_paused(*task, false);
  clock.advance(300ms);
  ASSERT_TRUE(wait_for([&] { return outcome.load() == 1; }));
  t.join();
  // Every pause sleep lasts exactly 300ms.
  for (auto d : clock.sleeps()) EXPECT_EQ(d, 300ms);

  set_task_paused(*task, true);
  std::jthread c([&] {
    auto r = task_checkpoint(*task);
    outcome = r.has_value() ? 1 : 0;
    if (!r) {
      EXPECT_EQ(r.error().text(), "Đã huỷ");
    }
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  // The cancel alone wakes the sleeping checkpoint, with no clock advance, and it returns the
  // cancel error.
  task->cancel.cancel();
  ASSERT_TRUE(wait_for([&] { return outcome.load() == 0; }));
}

// A requested count above 0 is used up to a cap of 32 and turns auto off: 50 gives 32 and 5 gives
// 5. A request of 0 with auto settings takes the settings' 16 with auto on. No request takes the
// settings' 4 and their flag.
TEST(ChooseThreads, RequestedCountOrSettings) {
  struct Case { std::optional<std::uint64_t> req; std::uint64_t threads; bool auto_threads; };
  const std::vector<std::pair<Case, ThreadChoice>> cases{
      {{50, 8, true}, {32, false}},
      {{5, 8, true}, {5, false}},
      {{0, 16, true}, {16, true}},
      {{std::nullopt, 4, false}, {4, false}},
  };
  for (const auto& [c, want] : cases) {
    ThreadChoice got = choose_threads(c.req, c.threads, c.auto_threads);
    EXPECT_EQ(got.threads, want.threads);
    EXPECT_EQ(got.auto_threads, want.auto_threads);
  }
}

}  // namespace
}  // namespace brimvale
