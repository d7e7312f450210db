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

namespace {

struct StartDownloadCall {
  DlReq rq;
  std::optional<std::uint64_t> threads;
};
inline auto json_record(json::Tag<StartDownloadCall>) {
  return json::record<StartDownloadCall>("StartDownloadCall", json::required("rq", &StartDownloadCall::rq),
                                         json::defaulted("threads", &StartDownloadCall::threads));
}

}  // namespace

CommandResult cmd_start_download(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto call = ctx.args.record<StartDownloadCall>();
  if (!call) return fail(std::move(call.error()));
  DlReq& rq = call->rq;

  if (rq.items.empty()) return fail("Hãy chọn tệp hoặc thư mục trên Drive");
  if (trim_white_space(rq.out).empty()) return fail("Hãy chọn nơi lưu trên máy");

  const std::string title = rq.items.size() == 1
                                ? rq.items.front().name
                                : fmt::format("{} và {} mục khác", rq.items.front().name, rq.items.size() - 1);
  const std::string dest = rq.out;
  const std::uint64_t id = register_task(
      app.task_home(),
      {.kind = "down",
       .title = title,
       .dest = dest,
       .threads = call->threads,
       .body = [rq = std::move(rq)](const std::shared_ptr<JobContext>& job, const std::shared_ptr<Task>& task) {
         return run_download_job(rq, *job, task);
       }});
  return nlohmann::ordered_json(id);
}

}  // namespace brimvale
