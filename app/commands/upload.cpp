// start_upload: checks an upload request, registers its task and starts the
// upload job; answers with the task id at once.
// task_share: the upload's share step on demand, for any task that made
// something in Drive; answers with the task's made items.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "core/google/permissions.hpp"
#include "core/jobs/upload_job.hpp"
#include "core/jobs/upload_list.hpp"
#include "core/jobs/upload_share.hpp"
#include "core/pack/find_rar.hpp"
#include "core/task/job_context.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// The task's title: the first path's name, and how many others there are.
std::string upload_title(const std::vector<std::string>& paths) {
  const auto name = last_component(paths.front());
  const std::string first = name ? utf8_lossy(*name) : std::string();
  if (paths.size() < 2) return first;
  return fmt::format("{} và {} mục khác", first, paths.size() - 1);
}

}  // namespace

namespace {

// The commands' arguments, one record each (keys read in this order).
struct StartUploadCall {
  UpReq rq;
  std::string kind;
  std::optional<std::uint64_t> threads;
};
inline auto json_record(json::Tag<StartUploadCall>) {
  return json::record<StartUploadCall>("StartUploadCall", json::required("rq", &StartUploadCall::rq),
                                       json::required("kind", &StartUploadCall::kind),
                                       json::defaulted("threads", &StartUploadCall::threads));
}

struct TaskShareCall {
  std::uint64_t id = 0;
  std::string role;
};
inline auto json_record(json::Tag<TaskShareCall>) {
  return json::record<TaskShareCall>("TaskShareCall", json::required("id", &TaskShareCall::id),
                                     json::required("role", &TaskShareCall::role));
}

}  // namespace

CommandResult cmd_start_upload(CommandCtx& ctx) {
  auto call = ctx.args.record<StartUploadCall>();
  if (!call) return fail(std::move(call.error()));
  UpReq& rq = call->rq;

  App& app = *ctx.app;
  if (rq.paths.empty()) return fail("Hãy chọn tệp hoặc thư mục cần tải lên");
  if (rq.pack) {
    if (std::holds_alternative<DestPhotos>(rq.dest)) {
      return fail(
          "Google Photos chỉ nhận ảnh và video, không nhận tệp nén. Hãy tắt nén hoặc chọn Drive / NAS.");
    }
    if (rq.pack->fmt == "rar" && !rq.pack->raw) {
      if (!find_rar(app.settings().rar_path)) {
        return fail(
            "Chưa tìm thấy WinRAR / rar trên máy. Hãy cài WinRAR (hoặc chỉ đường dẫn trong Cài đặt) hay chọn "
            "ZIP / 7z.");
      }
    }
  }
  const std::string title = upload_title(rq.paths);
  const std::string label = dest_label(rq.dest);
  const std::uint64_t id = register_task(
      app.task_home(),
      {.kind = call->kind, .title = title, .dest = label, .threads = call->threads,
       .body = upload_job_body(std::move(rq))});
  return nlohmann::ordered_json(id);
}

CommandResult cmd_task_share(CommandCtx& ctx) {
  auto call = ctx.args.record<TaskShareCall>();
  if (!call) return fail(call.error());
  // Every item would fail on it: say so rather than answer with the items.
  if (!call->role.empty() && !is_share_role(call->role)) return fail(fmt::format("Quyền không hợp lệ: {}", call->role));

  App& app = *ctx.app;
  const std::shared_ptr<Task> task = app.tasks->find(call->id);
  if (!task) return fail("Không tìm thấy tác vụ");
  if (!task_has_made(*task)) return fail("Tác vụ này chưa tạo mục nào trên Google Drive");
  // Inside the command: no task of its own, no job permit, whatever the
  // task's state (a running upload shares what it has made so far).
  const std::string outcome = share_made_items(app.google, task, call->role);
  push_log(*task, outcome);
  return json::to_json(task_made_items(*task));
}

}  // namespace brimvale
