// The shell's commands against an App built in a temporary data folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/quit.hpp"
#include "app/sweep.hpp"
#include "core/task/job_context.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/app_fixture.hpp"
#include "platform/json/value.hpp"

namespace brimvale {
namespace {

using Json = nlohmann::json;
using test::wait_for;

struct ShellCommands : test::AppTest {
  std::shared_ptr<Task> add_task(TaskState st) {
    auto t = new_task(*app->tasks, "up", "t", "Drive", 8, false);
    set_task_state(*t, st);
    return t;
  }
  // Empties the registry: every task made final, then cleared.
  void drop_all_tasks() {
    for (const auto& t : app->tasks->tasks()) set_task_state(*t, TaskState::done);
    app->tasks->clear_final();
  }
};

TEST_F(ShellCommands, TasksListsNewestFirstWithEveryKeyInOrder) {
  add_task(TaskState::queued);
  add_task(TaskState::running);
  add_task(TaskState::done);
  auto r = call("tasks");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0]["id"], 3);
  EXPECT_EQ((*r)[1]["id"], 2);
  EXPECT_EQ((*r)[2]["id"], 1);
  std::vector<std::string> keys;
  for (auto& [k, v] : (*r)[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "dest", "st", "stage", "total",
                                            "done", "files", "ok", "err", "skip", "limit", "active",
                                            "auto", "bps", "secs", "log", "fails", "cur", "result",
                                            "made", "made_n", "shared"}));
  EXPECT_EQ((*r)[0]["st"], "done");
  EXPECT_EQ((*r)[2]["st"], "queued");
  EXPECT_EQ((*r)[0]["stage"], "Đang xếp hàng");
  EXPECT_EQ((*r)[0]["bps"].dump(), "0.0");
}

TEST_F(ShellCommands, TasksSendsTheSnapshotLimits) {
  auto t = add_task(TaskState::running);
  for (int i = 1; i <= 300; ++i) push_log(*t, "line " + std::to_string(i));
  for (int i = 1; i <= 150; ++i) push_error(*t, "f" + std::to_string(i), Error("x"));
  for (int i = 1; i <= 1000; ++i) add_made(*t, "k", "id" + std::to_string(i), "n", false);
  std::vector<ItemGuard> guards;
  for (int i = 1; i <= 20; ++i) guards.push_back(cur_add(t, "c" + std::to_string(i)));
  auto r = call("tasks");
  ASSERT_TRUE(r);
  const auto& row = (*r)[0];
  ASSERT_EQ(row["log"].size(), 60u);
  // Newest first: the last error line pushed was f150's.
  EXPECT_TRUE(row["log"][0].get<std::string>().ends_with("f150: x"));
  EXPECT_EQ(row["fails"].size(), 100u);
  EXPECT_EQ(row["fails"][0], "f1: x");
  EXPECT_EQ(row["cur"].size(), 12u);
  EXPECT_EQ(row["cur"][0], "c1");
  EXPECT_EQ(row["made"].size(), 20u);
  EXPECT_EQ(row["made_n"], 1000);
  EXPECT_EQ(row["made"][0].dump(), R"({"k":"k","id":"id1","name":"n","dir":false,"link":""})");
  auto all = call("task_made", {{"id", t->id}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1000u);
}

TEST_F(ShellCommands, SpeedIsSampledNoMoreOftenThanEveryEightTenthsOfASecond) {
  auto t = add_task(TaskState::running);
  t->done = 0;
  clock.advance(std::chrono::seconds(1));
  t->done = 1536;
  auto a = call("tasks");
  EXPECT_EQ((*a)[0]["bps"].dump(), "1536.0");
  clock.advance(std::chrono::milliseconds(500));
  t->done = 1536 * 10;
  auto b = call("tasks");
  EXPECT_EQ((*b)[0]["bps"].dump(), "1536.0");
  clock.advance(std::chrono::milliseconds(500));
  // 13824 bytes over one second since the last sample: 0.6*1536 + 0.4*13824.
  auto c = call("tasks");
  EXPECT_DOUBLE_EQ((*c)[0]["bps"].get<double>(), 0.6 * 1536 + 0.4 * 13824);
  set_task_state(*t, TaskState::paused);
  EXPECT_EQ((*call("tasks"))[0]["bps"].dump(), "0.0");
}

TEST_F(ShellCommands, PauseMovesOnlyBetweenRunningAndPaused) {
  auto running = add_task(TaskState::running);
  auto queued = add_task(TaskState::queued);
  ASSERT_TRUE(call("task_pause", {{"id", running->id}, {"on", true}}));
  EXPECT_EQ(task_state(*running), TaskState::paused);
  EXPECT_TRUE(running->paused);
  ASSERT_TRUE(call("task_pause", {{"id", queued->id}, {"on", true}}));
  EXPECT_EQ(task_state(*queued), TaskState::queued);
  EXPECT_TRUE(queued->paused);
  ASSERT_TRUE(call("task_pause", {{"id", running->id}, {"on", false}}));
  EXPECT_EQ(task_state(*running), TaskState::running);
  EXPECT_FALSE(running->paused);
}

TEST_F(ShellCommands, TaskPausedWhileQueuedStartsPausedAndWaitsAtItsCheckpoint) {
  // Three tasks hold the three permits at a gate; the fourth waits queued.
  auto gate = std::make_shared<test::Gate>();
  for (int i = 0; i < 3; ++i) {
    register_task(app->task_home(),
                  {.kind = "up", .title = "t", .dest = "d",
                   .body = [gate](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>& t)
                       -> Result<std::string> {
                     gate->wait(t->cancel);
                     return std::string("ok");
                   }});
  }
  std::atomic<bool> passed{false};
  const std::uint64_t id = register_task(
      app->task_home(), {.kind = "up", .title = "t", .dest = "d",
                         .body = [&passed](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>& t)
                             -> Result<std::string> {
                           if (auto c = task_checkpoint(*t); !c) return Unexpected(c.error());
                           passed = true;
                           return std::string("ok");
                         }});
  auto task = app->tasks->find(id);
  ASSERT_TRUE(task);
  ASSERT_TRUE(wait_for([&] { return gate->waiting() == 3; }));
  ASSERT_TRUE(call("task_pause", {{"id", id}, {"on", true}}));
  EXPECT_EQ(task_state(*task), TaskState::queued);

  gate->open();
  ASSERT_TRUE(wait_for([&] { return task_state(*task) != TaskState::queued; }));
  auto view = call("tasks");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)[0]["id"], id);
  EXPECT_EQ((*view)[0]["st"], "paused");
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));  // held at its checkpoint
  EXPECT_FALSE(passed.load());

  ASSERT_TRUE(call("task_pause", {{"id", id}, {"on", false}}));
  EXPECT_EQ(task_state(*task), TaskState::running);
  clock.advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(wait_for([&] { return task_state(*task) == TaskState::done; }));
  EXPECT_TRUE(passed.load());
}

TEST_F(ShellCommands, CancelFiresTheTokenAndClearsThePause) {
  auto t = add_task(TaskState::paused);
  set_task_paused(*t, true);
  ASSERT_TRUE(call("task_cancel", {{"id", t->id}}));
  EXPECT_TRUE(t->cancel.cancelled());
  EXPECT_FALSE(t->paused);
}

TEST_F(ShellCommands, ThreadsAreClampedUnlessAutomatic) {
  auto t = add_task(TaskState::running);
  struct Case {
    std::uint64_t n;
    bool automatic;
    std::uint64_t limit;
  };
  t->limit = 8;
  for (const Case& c : {Case{0, false, 1}, Case{64, false, 32}, Case{8, false, 8}, Case{3, true, 8}}) {
    ASSERT_TRUE(call("task_threads", {{"id", t->id}, {"n", c.n}, {"auto", c.automatic}}));
    EXPECT_EQ(t->limit.load(), c.limit) << c.n;
    EXPECT_EQ(t->auto_threads.load(), c.automatic);
  }
}

TEST_F(ShellCommands, ClearKeepsActiveTasksInOrder) {
  for (TaskState s : {TaskState::queued, TaskState::done, TaskState::running, TaskState::failed,
                      TaskState::cancelled, TaskState::paused}) {
    add_task(s);
  }
  ASSERT_TRUE(call("tasks_clear"));
  std::vector<std::uint64_t> ids;
  for (auto& t : app->tasks->tasks()) ids.push_back(t->id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3, 6}));
  EXPECT_EQ(new_task(*app->tasks, "up", "t", "d", 8, false)->id, 7u);
}

TEST_F(ShellCommands, CloseGuardPreventsClosingWhileATaskIsActive) {
  struct Case {
    TaskState state;
    bool allowed;
  };
  for (const Case& c : {Case{TaskState::queued, false}, Case{TaskState::paused, false},
                        Case{TaskState::running, false}, Case{TaskState::done, true},
                        Case{TaskState::failed, true}, Case{TaskState::cancelled, true}}) {
    drop_all_tasks();
    add_task(TaskState::done);
    add_task(c.state);
    size_t before = host.events().size();
    EXPECT_EQ(guard_window_close(*app, host), c.allowed) << task_state_text(c.state);
    EXPECT_EQ(host.events().size(), before + (c.allowed ? 0 : 1));
  }
  auto ev = host.events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().first, "ask-quit");
  EXPECT_TRUE(ev.back().second.is_null());
}

TEST_F(ShellCommands, QuitCancelsEveryTaskAndAsksForExitZero) {
  auto a = add_task(TaskState::running);
  auto b = add_task(TaskState::queued);
  auto r = call("quit");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(app->quitting);
  EXPECT_TRUE(a->cancel.cancelled());
  EXPECT_TRUE(b->cancel.cancelled());
  EXPECT_EQ(host.exit_code(), 0);
  // After quit a close request passes even with a task still running.
  EXPECT_TRUE(guard_window_close(*app, host));
}

TEST_F(ShellCommands, QuitLeavesTheJobFoldersToTheCleanUpOnceTheWindowIsDown) {
  Settings cfg = app->settings();
  cfg.temp_dir = (dir.path() / "tmp").string();
  app->config.set(cfg);
  const auto root = dir.path() / "tmp" / "brimvale";
  const auto mine = root / fmt::format("t1-{}", ::getpid());
  std::filesystem::create_directories(mine);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  for (int i = 0; i < 2000; ++i) std::ofstream(mine / fmt::format("f{}", i)) << "x";
  add_task(TaskState::running);

  // The window's thread only asks for the end.
  ASSERT_TRUE(call("quit"));
  EXPECT_EQ(host.exit_code(), 0);
  EXPECT_TRUE(std::filesystem::exists(mine));

  // Waiting for nothing returns at once; the removal goes on by itself.
  (void)remove_own_job_folders(*app, std::chrono::milliseconds(0));
  EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(mine); }));
  std::filesystem::create_directories(mine / "sub");
  EXPECT_TRUE(remove_own_job_folders(*app, kQuitCleanUpBound));
  EXPECT_FALSE(std::filesystem::exists(mine));
}

TEST_F(ShellCommands, CfgSetMovesThePermitsBothWays) {
  auto base = call("boot");
  ASSERT_TRUE(base);
  Json cfg = (*base)["cfg"];
  cfg["max_tasks"] = 5;
  ASSERT_TRUE(call("cfg_set", {{"cfg", cfg}}));
  EXPECT_EQ(app->tasks->limit.load(), 5u);
  EXPECT_EQ(app->tasks->sem->available(), 5u);
  cfg["max_tasks"] = 2;
  ASSERT_TRUE(call("cfg_set", {{"cfg", cfg}}));
  EXPECT_EQ(app->tasks->limit.load(), 2u);
  // The withdrawal takes the three spare permits.
  EXPECT_TRUE(wait_for([&] { return app->tasks->sem->available() == 2u; }));
  EXPECT_EQ(app->tasks->sem->waiting(), 0u);
}

TEST_F(ShellCommands, CfgSetChangesTheAccountServer) {
  auto r = call("cfg_set", {{"cfg", {{"server", " https://other.test/// "}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["server"], "https://other.test");
  EXPECT_EQ(app->account->server(), "https://other.test");
}

TEST_F(ShellCommands, AnAsyncBodyIsAlwaysAnswered) {
  // cfg_set with a bad record answers its argument error from the pool.
  auto r = call("cfg_set", {{"cfg", "x"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`cfg`"), std::string::npos) << r.error();
}

// The page's call text may hold a top-level key twice (its JSON value then
// carries the reader's marker): the first argument read, whichever it is,
// names the repeated key in the argument reader's own words, and nothing runs.
TEST_F(ShellCommands, AnArgumentGivenTwiceIsNamedWhicheverKeyIsReadFirst) {
  const struct {
    const char* name;
    const char* args;
    const char* text;
  } cases[] = {
      {"fm_trash", R"({"k":"g1","ids":["A"],"ids":["B"]})",
       "Tham số `ids` của lệnh `fm_trash` không hợp lệ: duplicate field `ids`"},
      {"fm_trash", R"({"k":"g1","k":"g2","ids":["A"]})",
       "Tham số `k` của lệnh `fm_trash` không hợp lệ: duplicate field `k`"},
      {"task_pause", R"({"id":1,"on":true,"on":false})",
       "Tham số `on` của lệnh `task_pause` không hợp lệ: duplicate field `on`"},
      {"sync_save", R"({"pair":{"local":"/a"},"pair":{"local":"/b"}})",
       "Tham số `pair` của lệnh `sync_save` không hợp lệ: duplicate field `pair`"},
  };
  auto task = new_task(*app->tasks, "up", "t", "d", 8, false);
  set_task_state(*task, TaskState::running);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = call(c.name, json::parse_marking_duplicates(c.args));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_EQ(task_state(*task), TaskState::running);
  EXPECT_TRUE(app->pairs.list().empty());
}

TEST_F(ShellCommands, LogoutCancelsRunningAndQueuedTasksWithoutQuitting) {
  // Each job works until it is cancelled.
  auto gate = std::make_shared<test::Gate>();
  auto body = [gate](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>& task)
      -> Result<std::string> {
    gate->wait(task->cancel);
    if (auto c = task_checkpoint(*task); !c) return Unexpected(c.error());
    return std::string("ok");
  };
  std::vector<std::uint64_t> ids;
  // Four tasks and three permits: three run, one waits in the queue.
  for (int i = 0; i < 4; ++i) {
    ids.push_back(register_task(app->task_home(), {.kind = "up", .title = "t", .dest = "d", .body = body}));
  }
  auto state_of = [&](std::uint64_t id) {
    auto t = app->tasks->find(id);
    return t ? task_state(*t) : TaskState::failed;
  };
  ASSERT_TRUE(wait_for([&] { return gate->waiting() == 3; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(state_of(ids[i]), TaskState::running) << ids[i];
  EXPECT_EQ(state_of(ids[3]), TaskState::queued);

  auto r = call("logout");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  for (auto id : ids) {
    EXPECT_TRUE(wait_for([&] { return state_of(id) == TaskState::cancelled; })) << id;
  }
  EXPECT_FALSE(app->quitting);
  EXPECT_FALSE(app->account->signed_in());
  // Every permit came back.
  EXPECT_TRUE(wait_for([&] { return app->tasks->sem->available() == 3u; }));
}

TEST(Reply, ADroppedReplyAnswersWithAnError) {
  std::optional<ReplyValue> got;
  { Reply r([&](ReplyValue v) { got = std::move(v); }); }
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), "Lệnh đã kết thúc mà không trả lời.");
}

}  // namespace
}  // namespace brimvale
