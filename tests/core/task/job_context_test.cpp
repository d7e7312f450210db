/*
 * Checks two things about tasks made by register_task: the job body sees the settings as they
 * stood when the task was registered, and the task's thread limit and auto flag come from the
 * request or from the settings. The fixture owns a TaskList with one permit on a fake clock, and
 * home() bundles that list and the live settings into a TaskHome. wait_done blocks until the task
 * is final and the permit is back. Because of that, each loop case reads a task that has fully
 * finished before the next one is registered.
 */
#include "core/task/job_context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/runtime/clock.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using test::wait_for;

struct Registry : ::testing::Test {
  // Waits until the runner of `id` has written its final state and given its permit back.
  std::shared_ptr<Task> wait_done(std::uint64_t id) {
    std::shared_ptr<Task> t = jobs.find(id);
    EXPECT_TRUE(t);
    // Waiting for the permit as well as the final state matters because the list has only one
    // permit. The next registration in a loop would otherwise queue behind a runner that is still
    // finishing.
    EXPECT_TRUE(wait_for([&] { return task_state_final(task_state(*t)) && jobs.sem->available() == 1; }));
    return t;
  }

  TaskHome home() { return TaskHome{jobs, cfg, nullptr}; }

  FakeClock clock;
  TaskList jobs{1, clock};
  Settings cfg = settings_default();
};

// The body reads chunk_mb from its JobContext. The settings are changed right after registration,
// so only a copy taken at registration can still show 64.
TEST_F(Registry, JobSeesTheSettingsOfTaskCreationNotOfItsStart) {
  cfg.chunk_mb = 64;
  std::atomic<std::uint64_t> seen{0};
  const std::uint64_t id = register_task(
      home(), {.kind = "up",
               .title = "t",
               .dest = "Drive: /",
               .body = [&](const std::shared_ptr<JobContext>& ctx, const std::shared_ptr<Task>&) -> Result<std::string> {
                 seen = ctx->cfg.chunk_mb;
                 return std::string("ok");
               }});
  // This change comes after register_task returned, so the body must not see 128.
  cfg.chunk_mb = 128;  // cfg_set after the task was created
  wait_done(id);
  EXPECT_EQ(seen.load(), 64u);
}

TEST_F(Registry, ThreadChoiceFromRequestOrSettings) {
  struct Case { std::optional<std::uint64_t> req; std::uint64_t cfg_threads; bool cfg_auto; std::uint64_t limit; bool auto_on; };
  // Traced cases: a request of 50 gives a limit of 32 with auto off. A request of 0 with auto
  // settings gives a starting limit of 4 with auto on, even though the settings say 16. No request
  // with auto off uses the settings' 16 as they stand.
  for (const Case& c : {Case{50, 8, true, 32, false}, Case{0, 16, true, 4, true}, Case{std::nullopt, 16, false, 16, false}}) {
    cfg.threads = c.cfg_threads;
    cfg.auto_threads = c.cfg_auto;
    const std::uint64_t id = register_task(
        home(), {.kind = "down",
                 .title = "t",
                 .dest = "/tmp/out",
                 .threads = c.req,
                 .body = [](const std::shared_ptr<JobContext>&, const std::shared_ptr<Task>&) {
                   return Result<std::string>("ok");
                 }});
    auto t = wait_done(id);
    EXPECT_EQ(t->limit.load(), c.limit);
    EXPECT_EQ(t->auto_threads.load(), c.auto_on);
    // dest and kind are copied from the request unchanged.
    EXPECT_EQ(t->dest, "/tmp/out");
    EXPECT_EQ(t->kind, "down");
  }
}

}  // namespace
}  // namespace brimvale
