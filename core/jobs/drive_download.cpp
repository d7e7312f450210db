#include "core/jobs/drive_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/google/error_text.hpp"
#include "core/google/export.hpp"
#include "core/google/request.hpp"
#include "core/google/url.hpp"
#include "core/lib/local_file.hpp"
#include "core/lib/rfc3339.hpp"
#include "platform/os/files.hpp"
#include "core/task/runner.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// What the attempts of one call share with their sinks.
struct PartFile {
  Task& task;
  std::filesystem::path path;
  UniqueFd fd;
  bool created = false;
  int status = 0;
  std::string error_body;
  // Bytes this call has added to the task's `done`.
  std::uint64_t counted = 0;

  Result<void> create() {
    fd.reset();
    const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (raw < 0) return fail(Error(os_error_text(errno)));
    fd = UniqueFd(raw);
    created = true;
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
    if (auto w = write_all(fd.get(), piece); !w) return Unexpected(std::move(w.error()));
    task.done.fetch_add(piece.size());
    counted += piece.size();
    return {};
  }
  // Every failure: the bytes of this call taken back and the part file
  // removed (the next attempt would truncate it anyway; a final failure must
  // not leave it behind).
  Unexpected failed(Error e) {
    fd.reset();
    task.done.fetch_sub(counted);
    counted = 0;
    if (created) ::unlink(path.c_str());
    if (task.cancel.cancelled()) return fail_cancelled();
    return fail(std::move(e));
  }
};

}  // namespace

std::filesystem::path download_part_path(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  return std::filesystem::path(target.native() + (has_ext ? ".part" : "..part"));
}

std::string download_url(const GoogleClient& client, const Item& item) {
  if (auto e = export_type(item.mimeType)) {
    return fmt::format("{}/drive/v3/files/{}/export?mimeType={}", client.drive_base,
                       path_segment(item.id), percent_encode(e->mime));
  }
  return fmt::format("{}/drive/v3/files/{}?alt=media&supportsAllDrives=true", client.drive_base,
                     path_segment(item.id));
}

Result<void> download_drive_file(const GoogleClient& client, Task& task, const Item& item,
                                 const std::filesystem::path& target) {
  if (item.id.empty()) return fail(Error::fatal(fmt::format("Tệp {} không có mã trên Drive.", item.name)));
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error(os_error_text(ec)));
  }
  auto part = std::make_shared<PartFile>(PartFile{.task = task, .path = download_part_path(target)});
  GoogleRequest request;
  request.url = download_url(client, item);
  request.stall_timeout = kDownloadStall;
  request.sink = std::make_shared<ResponseSink>(ResponseSink{
      .on_head = [part](const HttpResponse& head) { return part->on_head(head); },
      .on_body = [part](std::string_view piece) { return part->on_body(piece); },
  });

  Result<GoogleReply> sent = send_with_retry(client, request, task.cancel);
  if (!sent) return part->failed(std::move(sent.error()));
  if (!is_2xx(sent->status)) {
    return part->failed(Error::fatal(
        google_error_text(static_cast<std::uint16_t>(sent->status), utf8_lossy(part->error_body))));
  }
  if (sent->body_error) {
    return part->failed(Error(fmt::format("Rớt mạng khi tải {}: {}", item.name, *sent->body_error)));
  }
  // Drive said the file has bytes; a reply that brought none is not that file.
  if (part->counted == 0 && item.size > 0 && !export_type(item.mimeType)) {
    return part->failed(Error(fmt::format("Rớt mạng khi tải {}: {}", item.name, "máy chủ không gửi dữ liệu")));
  }
  if (!part->fd) {
    // A 2xx head always reaches the sink first; this only guards the rename.
    if (auto r = part->create(); !r) return part->failed(std::move(r.error()));
  }
  if (auto c = part->fd.close(); !c) return part->failed(std::move(c.error()));
  if (::rename(part->path.c_str(), target.c_str()) != 0) return part->failed(Error(os_error_text(errno)));
  if (const std::int64_t t = rfc3339_seconds_or_zero(item.modifiedTime); t > 0) {
    (void)set_mtime(target, t);
  }
  return {};
}

}  // namespace brimvale
