#include "core/google/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "core/google/error_text.hpp"
#include "core/google/request.hpp"
#include "core/google/url.hpp"
#include "platform/mime.hpp"
#include "platform/net/http_client.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kMinChunkMb = 8;
// Lost chunk requests in a row that end the upload.
constexpr int kMaxDrops = 9;
constexpr std::chrono::milliseconds kMultipartTimeout = 300s;
constexpr std::chrono::milliseconds kChunkTimeout = 600s;
// Replies to chunks and probes are a small JSON resource at most.
constexpr std::size_t kSessionReplyMax = 1 << 20;
// The read failure of a file that shrank while its chunks were being sent.
constexpr std::string_view kFileShrank = "Tệp ngắn hơn lúc bắt đầu tải lên";

void report(const UploadProgress& progress, std::uint64_t n) {
  if (progress && n > 0) progress(n);
}

std::string display(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

// True when `now` is the same version of the file as `before`: the same file,
// size and modification time. A file written to while it is read gives a copy
// of no version of it.
bool same_version(const struct stat& before, const struct stat& now) {
  return now.st_dev == before.st_dev && now.st_ino == before.st_ino && now.st_size == before.st_size &&
         now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

std::string changed_text(const std::filesystem::path& path) {
  return fmt::format("Tệp {} thay đổi trong lúc sao chép", display(path));
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file, for the multipart form.
Result<std::string> read_whole(const std::filesystem::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string path_url(const GoogleClient& client, const std::optional<std::string>& existing,
                     std::string_view upload_type) {
  if (existing) {
    return fmt::format("{}/upload/drive/v3/files/{}?uploadType={}&fields=id&supportsAllDrives=true",
                       client.drive_base, path_segment(*existing), upload_type);
  }
  return fmt::format("{}/upload/drive/v3/files?uploadType={}&fields=id&supportsAllDrives=true",
                     client.drive_base, upload_type);
}

std::string reply_text(const GoogleReply& reply) {
  return reply.body_error ? std::string() : utf8_lossy(reply.body);
}

// The id under "id" of a JSON reply body, or nullopt.
std::optional<std::string> id_in(std::string_view body) {
  const nlohmann::json v = nlohmann::json::parse(utf8_lossy(body), nullptr, false);
  if (v.is_object()) {
    auto it = v.find("id");
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

struct UploadCall {
  const GoogleClient& client;
  const std::filesystem::path& path;
  // The file as it was found before any byte was read.
  const struct stat& before;
  std::string_view name;
  const std::optional<std::string>& existing;
  std::uint64_t chunk_mb;
  const UploadProgress& progress;
  const CancelToken& cancel;
};

Result<std::string> upload_multipart(const UploadCall& c, const nlohmann::json& meta,
                                     const std::string& mime, std::uint64_t size) {
  Result<std::string> content = read_whole(c.path);
  if (!content) return fail(std::move(content.error()));
  struct stat now {};
  if (::stat(c.path.c_str(), &now) != 0 || !same_version(c.before, now) || content->size() != size) {
    return fail(changed_text(c.path));
  }
  MultipartBody mp = multipart_body(meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                    mime, *content);
  content->clear();
  content->shrink_to_fit();

  GoogleRequest r;
  r.method = c.existing ? "PATCH" : "POST";
  r.url = path_url(c.client, c.existing, "multipart");
  r.headers.add("Content-Type", "multipart/related; boundary=" + mp.boundary);
  r.body = BodyBytes{std::move(mp.body)};
  r.timeout = kMultipartTimeout;
  Result<GoogleReply> reply = send_with_retry(c.client, r, c.cancel);
  if (!reply) return fail(std::move(reply.error()));
  Result<nlohmann::json> value = read_json_reply(*reply);
  if (!value) return fail(std::move(value.error()));

  report(c.progress, size);
  if (value->is_object()) {
    auto it = value->find("id");
    if (it != value->end() && it->is_string()) return it->get<std::string>();
  }
  return fail("Google không trả mã tệp");
}

// ---- the resumable session ----

// What came back for one chunk or probe.
struct SessionReply {
  enum class Kind { reply, lost, cancelled, local } kind = Kind::lost;
  int status = 0;
  HttpHeaders headers;
  std::string body;
  Error local;
};

class Session {
 public:
  Session(const UploadCall& c, std::string address, int fd, std::uint64_t size)
      : c_(c), address_(std::move(address)), fd_(fd), size_(size) {
    const std::uint64_t mb = std::max(c.chunk_mb, kMinChunkMb);
    chunk_ = mb > UINT64_MAX / kMiB ? UINT64_MAX : mb * kMiB;
  }

  Result<std::string> run();

 private:
  SessionReply send(HttpRequest r) const;
  SessionReply chunk(std::uint64_t offset, std::uint64_t len) const;
  SessionReply probe() const;
  // The offset a 308 reply names: its Range end + 1, or 0 (nothing held) when
  // it names none; nullopt when it names more than the file.
  std::optional<std::uint64_t> offset_from(const SessionReply& r) const;
  std::string id_of(const SessionReply& r) const { return id_in(r.body).value_or(std::string()); }
  // The failure of a session that says it holds `claimed` bytes (or is done)
  // while fewer were sent.
  Unexpected claims_unsent(std::uint64_t claimed) const;

  const UploadCall& c_;
  const std::string address_;
  const int fd_;
  const std::uint64_t size_;
  std::uint64_t chunk_ = 0;
  // The end of the furthest chunk sent so far: Drive can hold no byte past it.
  std::uint64_t sent_ = 0;
};

SessionReply Session::send(HttpRequest r) const {
  r.url = address_;
  r.timeout = kChunkTimeout;
  // A 308 here is the protocol's answer, never a redirect to follow.
  r.follow_redirects = false;
  r.max_body = kSessionReplyMax;
  SessionReply out;
  HttpResult sent = c_.client.shared->http.send(r, c_.cancel);
  if (sent) {
    out.kind = SessionReply::Kind::reply;
    out.status = sent->status;
    out.headers = std::move(sent->headers);
    out.body = std::move(sent->body);
    return out;
  }
  switch (sent.error().kind) {
    case HttpErrorKind::cancelled:
      out.kind = SessionReply::Kind::cancelled;
      break;
    case HttpErrorKind::local:
      out.kind = SessionReply::Kind::local;
      out.local = sent.error().local.value_or(Error(http_error_text(sent.error())));
      break;
    case HttpErrorKind::send:
    case HttpErrorKind::body:
      out.kind = SessionReply::Kind::lost;
      break;
  }
  return out;
}

SessionReply Session::chunk(std::uint64_t offset, std::uint64_t len) const {
  HttpRequest r;
  r.method = "PUT";
  r.headers.add("Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + len - 1, size_));
  // The bytes are read from the file as libcurl sends them, at the offset
  // Drive confirmed, so lost bytes are read and sent anew.
  auto pos = std::make_shared<std::uint64_t>(0);
  const int fd = fd_;
  const bool last = offset + len == size_;
  r.body = BodySource{
      .length = len,
      .read = [this, fd, offset, len, pos, last](char* buf, std::size_t max) -> Result<std::size_t> {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(max, len - *pos));
        ssize_t got;
        do {
          got = ::pread(fd, buf, want, static_cast<off_t>(offset + *pos));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return fail(os_error_text(errno));
        if (got == 0) return fail(std::string(kFileShrank));
        *pos += static_cast<std::uint64_t>(got);
        // Before Drive gets the last bytes (and with them the whole file), the
        // file must still be the version whose first bytes were sent.
        if (last && *pos == len) {
          struct stat now {};
          if (::fstat(fd, &now) != 0 || !same_version(c_.before, now)) return fail(changed_text(c_.path));
        }
        return static_cast<std::size_t>(got);
      },
      .rewind = [pos]() -> Result<void> {
        *pos = 0;
        return {};
      },
  };
  return send(std::move(r));
}

SessionReply Session::probe() const {
  HttpRequest r;
  r.method = "PUT";
  r.headers.add("Content-Range", fmt::format("bytes */{}", size_));
  return send(std::move(r));
}

std::optional<std::uint64_t> Session::offset_from(const SessionReply& r) const {
  const std::optional<std::uint64_t> end = range_header_end(r.headers.get("Range"));
  // No usable Range: Drive holds nothing of the upload.
  if (!end) return 0;
  if (*end >= size_) return std::nullopt;  // more than the file, or +1 overflows
  return *end + 1;
}

Unexpected Session::claims_unsent(std::uint64_t claimed) const {
  return fail(fmt::format("Google báo đã nhận {} byte của {} trong khi mới gửi {} byte", claimed, c_.name, sent_));
}

Result<std::string> Session::run() {
  std::uint64_t offset = 0;
  int drops = 0;
  while (true) {
    if (c_.cancel.cancelled()) return fail_cancelled();

    // Once Drive holds every byte, only its final reply is missing: ask for it.
    const std::uint64_t len = std::min(chunk_, size_ - offset);
    sent_ = std::max(sent_, offset + len);
    SessionReply out = len == 0 ? probe() : chunk(offset, len);
    if (out.kind == SessionReply::Kind::cancelled) return fail_cancelled();
    if (out.kind == SessionReply::Kind::local) return fail(std::move(out.local));

    bool lost = true;
    if (out.kind == SessionReply::Kind::reply) {
      if (is_2xx(out.status)) {
        // Done before the last byte was sent: the file on Drive is not this one.
        if (offset + len < size_) return claims_unsent(size_);
        report(c_.progress, len);
        return id_of(out);
      }
      if (out.status == 308) {
        // Bytes never sent cannot be held: skipping them would leave a hole in
        // the file, and a session that says so is not asked again.
        const std::optional<std::uint64_t> end = range_header_end(out.headers.get("Range"));
        if (end && *end >= sent_) return claims_unsent(*end == UINT64_MAX ? *end : *end + 1);
        const std::optional<std::uint64_t> next = offset_from(out);
        if (next && *next > offset) {
          report(c_.progress, std::min(*next - offset, len));
          offset = *next;
          drops = 0;
          lost = false;
        } else if (next && *next < offset) {
          // Drive lost part of what it held: send that part again.
          offset = *next;
          drops = 0;
          lost = false;
        }
        // Otherwise nothing moved: that chunk is lost like a dropped one.
      } else if (out.status == 400 || out.status == 403 || out.status == 409 || out.status == 411 ||
                 out.status == 413) {
        return fail(Error::fatal(google_error_text(static_cast<std::uint16_t>(out.status),
                                                   utf8_lossy(out.body))));
      }
    }
    if (!lost) continue;

    ++drops;
    if (drops >= kMaxDrops) return fail(fmt::format("Rớt mạng quá nhiều lần khi tải {}", c_.name));
    const auto wait = std::chrono::seconds(std::int64_t{1} << std::min(drops, 5));
    if (!c_.client.shared->clock->sleep_for(wait, c_.cancel)) return fail_cancelled();

    SessionReply p = probe();
    if (p.kind == SessionReply::Kind::cancelled) return fail_cancelled();
    if (p.kind != SessionReply::Kind::reply) continue;
    if (is_2xx(p.status)) {
      if (sent_ < size_) return claims_unsent(size_);
      report(c_.progress, size_ - offset);
      return id_of(p);
    }
    if (p.status == 308) {
      const std::optional<std::uint64_t> next = offset_from(p);
      if (!next) continue;
      // A session that names bytes it was never given cannot be trusted with
      // the rest: a new attempt starts a new one.
      if (*next > sent_) return claims_unsent(*next);
      if (*next > offset) {
        report(c_.progress, *next - offset);
        // Drive is taking bytes, only slower than a chunk's time allows.
        drops = 0;
      }
      offset = *next;
    }
  }
}

Result<std::string> upload_resumable(const UploadCall& c, const nlohmann::json& meta,
                                     const std::string& mime, std::uint64_t size) {
  GoogleRequest open;
  open.method = c.existing ? "PATCH" : "POST";
  open.url = path_url(c.client, c.existing, "resumable");
  open.headers.add("X-Upload-Content-Type", mime);
  open.headers.add("X-Upload-Content-Length", std::to_string(size));
  open.json = meta;
  Result<GoogleReply> reply = send_with_retry(c.client, open, c.cancel);
  if (!reply) return fail(std::move(reply.error()));

  const std::optional<std::string> location = reply->headers.get("Location");
  if (!location || !visible_ascii_header(*location) || reply->status >= 300) {
    return fail(Error::fatal(google_error_text(static_cast<std::uint16_t>(reply->status), reply_text(*reply))));
  }
  if (!usable_session_address(*location, c.client.drive_base)) {
    return fail(Error::fatal("Google trả về địa chỉ phiên tải lên không hợp lệ."));
  }

  Fd f(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail(os_error_text(errno));
  return Session(c, *location, f.fd, size).run();
}

}  // namespace

Result<std::string> upload_file(const GoogleClient& client, const std::filesystem::path& path,
                                std::string_view name, std::string_view parent,
                                const std::optional<std::string>& existing, std::uint64_t chunk_mb,
                                const UploadProgress& progress, const CancelToken& cancel) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(action_error("Không đọc được", display(path), os_error_text(errno)));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const nlohmann::json meta =
      upload_metadata(name, parent, existing.has_value(),
                      rfc3339_utc(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)));
  const std::string mime = mime_for_file_name(path.filename().string());

  const UploadCall call{client, path, st, name, existing, chunk_mb, progress, cancel};
  if (size <= kMultipartMax) return upload_multipart(call, meta, mime, size);
  return upload_resumable(call, meta, mime, size);
}

}  // namespace brimvale
