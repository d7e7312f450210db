// start_download: checks the page's download request, registers a task of
// kind "down" and starts its runner; answers with the task id at once.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "core/jobs/download_job.hpp"
#include "core/jobs/download_request.hpp"
#include "core/task/job_context.hpp"
#include "platform/text.hpp"

namespace brimvale {

CommandResult cmd_start_download(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto rq = ctx.args.get<DlReq>("rq");
  if (!rq) return fail(std::move(rq.error()));
  auto threads = ctx.args.optional_count("threads");
  if (!threads) return fail(threads.error());

  if (rq->items.empty()) return fail("Hãy chọn tệp hoặc thư mục trên Drive");
  if (trim_white_space(rq->out).empty()) return fail("Hãy chọn nơi lưu trên máy");

  const std::string title = rq->items.size() == 1
                                ? rq->items.front().name
                                : fmt::format("{} và {} mục khác", rq->items.front().name, rq->items.size() - 1);
  const std::string dest = rq->out;
  const std::uint64_t id = register_task(
      app.task_home(),
      {.kind = "down",
       .title = title,
       .dest = dest,
       .threads = *threads,
       .body = [rq = std::move(*rq)](const std::shared_ptr<JobContext>& job, const std::shared_ptr<Task>& task) {
         return run_download_job(rq, *job, task);
       }});
  return nlohmann::ordered_json(id);
}

}  // namespace brimvale
