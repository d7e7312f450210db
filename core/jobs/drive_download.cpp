#include "core/jobs/drive_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/google/error_text.hpp"
#include "core/google/export.hpp"
#include "core/google/meta.hpp"
#include "core/google/request.hpp"
#include "core/jobs/nas_copy.hpp"
#include "core/lib/local_file.hpp"
#include "core/lib/rfc3339.hpp"
#include "platform/os/files.hpp"
#include "platform/os/part_file.hpp"
#include "core/task/runner.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// What the attempts of one call share with their sinks.
struct DownloadSink {
  Task& task;
  int dir = -1;
  std::string part_name;
  std::filesystem::path shown;
  JobParts* parts = nullptr;
  PartFile part;
  std::optional<Error> create_error;
  int status = 0;
  std::string error_body;
  // Bytes this call has added to the task's `done`.
  std::uint64_t counted = 0;

  Result<void> create() {
    part.discard();  // a retried request starts from the first byte
    auto made = PartFile::create(dir, part_name);
    if (!made) {
      Error e = made.error().error == ELOOP
                    ? nas_link_error(shown, shown.parent_path() / made.error().name)
                    : write_error(shown, made.error().error);
      create_error = e;
      return fail(std::move(e));
    }
    part = std::move(*made);
    if (parts) parts->note(dir, part.name(), shown.parent_path());
    return {};
  }
  Result<void> on_head(const HttpResponse& head) {
    status = head.status;
    error_body.clear();
    if (!is_2xx(status)) return {};
    return create();
  }
  Result<void> on_body(std::string_view piece) {
    if (!is_2xx(status)) {
      if (error_body.size() < kErrorBodyCap) {
        error_body.append(piece.substr(0, kErrorBodyCap - error_body.size()));
      }
      return {};
    }
    if (task.cancel.cancelled()) return fail_cancelled();
    if (auto w = part.write(piece); !w) return fail(write_error(shown, w.error().error));
    task.done.fetch_add(piece.size());
    counted += piece.size();
    return {};
  }
  // Every failure: the bytes of this call taken back and the part file
  // removed (a final failure must not leave it behind).
  Unexpected failed(Error e) {
    part.discard();
    task.done.fetch_sub(counted);
    counted = 0;
    if (task.cancel.cancelled()) return fail_cancelled();
    // A link at the part name is not a network fault: say what it is.
    if (create_error) return Unexpected(*create_error);
    return fail(std::move(e));
  }
};

}  // namespace

std::string download_part_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  return std::string(name) + (has_ext ? ".part" : "..part");
}

std::optional<Error> body_size_error(const Item& item, std::uint64_t received) {
  // Exports have no size of their own; a file Drive lists with none (0) is
  // taken as it comes.
  if (item.size == 0 || received == item.size || export_type(item.mimeType)) return std::nullopt;
  // Drive said the file has bytes; a reply that brought none, or other than
  // that many, is not that file.
  if (received == 0) return Error(fmt::format("Rớt mạng khi tải {}: {}", item.name, "máy chủ không gửi dữ liệu"));
  return Error(fmt::format("Rớt mạng khi tải {}: nhận {} byte, Drive ghi {} byte", item.name, received, item.size));
}

Result<DownloadedPart> download_to_part(const GoogleClient& client, Task& task, const Item& item, int dir,
                                        std::string_view part_name, const std::filesystem::path& shown,
                                        JobParts* parts) {
  if (item.id.empty()) return fail(Error::fatal(fmt::format("Tệp {} không có mã trên Drive.", item.name)));
  auto sink = std::make_shared<DownloadSink>(
      DownloadSink{.task = task, .dir = dir, .part_name = std::string(part_name), .shown = shown, .parts = parts});
  GoogleRequest request;
  request.url = download_url(client, item);
  request.stall_timeout = kDownloadStall;
  request.sink = std::make_shared<ResponseSink>(ResponseSink{
      .on_head = [sink](const HttpResponse& head) { return sink->on_head(head); },
      .on_body = [sink](std::string_view piece) { return sink->on_body(piece); },
  });

  Result<GoogleReply> sent = send_with_retry(client, request, task.cancel);
  if (!sent) return sink->failed(std::move(sent.error()));
  if (!is_2xx(sent->status)) {
    return sink->failed(Error::fatal(
        google_error_text(static_cast<std::uint16_t>(sent->status), utf8_lossy(sink->error_body))));
  }
  if (sent->body_error) {
    return sink->failed(Error(fmt::format("Rớt mạng khi tải {}: {}", item.name, *sent->body_error)));
  }
  if (auto short_body = body_size_error(item, sink->counted)) return sink->failed(std::move(*short_body));
  if (!sink->part) {
    // A 2xx head always reaches the sink first; this only guards the rename.
    if (auto r = sink->create(); !r) return sink->failed(std::move(r.error()));
  }
  // Any time Drive gives, 1970 and before included; a failure leaves the
  // time of the download.
  if (const std::optional<std::int64_t> t = parse_rfc3339(item.modifiedTime)) (void)sink->part.set_time(*t);
  if (auto c = sink->part.close(); !c) return sink->failed(write_error(sink->shown, c.error().error));
  return DownloadedPart{std::move(sink->part), sink->counted};
}

Result<void> download_drive_file_at(const GoogleClient& client, Task& task, const Item& item, int dir,
                                    const std::string& name, const std::filesystem::path& shown, bool hidden_part,
                                    JobParts* parts) {
  auto got =
      download_to_part(client, task, item, dir, hidden_part ? std::string() : download_part_name(name), shown, parts);
  if (!got) return fail(std::move(got.error()));
  if (auto put = got->part.publish(name); !put) {
    task.done.fetch_sub(got->bytes);
    return fail(publish_error(put.error(), shown));
  }
  return {};
}

Result<void> download_drive_file(const GoogleClient& client, Task& task, const Item& item,
                                 const std::filesystem::path& target, JobParts* parts) {
  if (item.id.empty()) return fail(Error::fatal(fmt::format("Tệp {} không có mã trên Drive.", item.name)));
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(write_error(target, ec.value()));
  UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(write_error(target, errno));
  return download_drive_file_at(client, task, item, dir.get(), target.filename().native(), target, false, parts);
}

}  // namespace brimvale
