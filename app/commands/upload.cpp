// start_upload: checks an upload request, registers its task and starts the
// upload job; answers with the task id at once.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "core/jobs/upload_job.hpp"
#include "core/jobs/upload_list.hpp"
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

CommandResult cmd_start_upload(CommandCtx& ctx) {
  auto raw = ctx.args.value("rq");
  if (!raw) return fail(raw.error());
  auto rq = json::read_parsed<UpReq>(**raw);
  if (!rq) return fail(ctx.args.argument_error("rq", rq.error().text()));
  auto kind = ctx.args.text("kind");
  if (!kind) return fail(kind.error());
  auto threads = ctx.args.optional_count("threads");
  if (!threads) return fail(threads.error());

  App& app = *ctx.app;
  if (rq->paths.empty()) return fail("Hãy chọn tệp hoặc thư mục cần tải lên");
  if (rq->pack) {
    if (std::holds_alternative<DestPhotos>(rq->dest)) {
      return fail(
          "Google Photos chỉ nhận ảnh và video, không nhận tệp nén. Hãy tắt nén hoặc chọn Drive / NAS.");
    }
    if (rq->pack->fmt == "rar" && !rq->pack->raw) {
      std::shared_lock lock(app.cfg_mu);
      if (!find_rar(app.cfg.rar_path)) {
        return fail(
            "Chưa tìm thấy WinRAR / rar trên máy. Hãy cài WinRAR (hoặc chỉ đường dẫn trong Cài đặt) hay chọn "
            "ZIP / 7z.");
      }
    }
  }
  if (rq->pack) return fail(std::string(kPackUnavailable));
  if (!rq->share.empty() && std::holds_alternative<DestDrive>(rq->dest)) {
    return fail(std::string(kShareUnavailable));
  }
  const std::string title = upload_title(rq->paths);
  const std::string label = dest_label(rq->dest);
  const std::uint64_t id = register_task(
      app.task_home(),
      {.kind = *kind, .title = title, .dest = label, .threads = *threads, .body = upload_job_body(std::move(*rq))});
  return nlohmann::ordered_json(id);
}

}  // namespace brimvale
