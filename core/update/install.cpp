/*
 * Runs one self-update from start to finish. install_update takes the UpdateGate and fetches the
 * manifest again. It requires an installer address, a 64-character digest and an allowed URL.
 * download then streams the installer into a part file inside the private update folder while
 * ProgressThrottle paces "upd-prog" events. The part is hashed through the open folder descriptor:
 * a mismatch discards it, a match publishes it under its final name. The hand-over script is then
 * written, its interpreter started through env.launch, and hand_over called.
 */
#include "core/update/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/update/installer_file.hpp"
#include "core/update/progress.hpp"
#include "core/update/update_info.hpp"
#include "platform/net/http_client.hpp"
#include "platform/net/url_origin.hpp"

namespace brimvale {

namespace {

// The check runs before url is replaced, so redirects 0 through 9 are followed and the eleventh
// 3xx fails.
constexpr int kMaxRedirects = 10;

// Created only after try_enter succeeded, so leave runs exactly once per entry on every return
// path.
struct GateHold {
  UpdateGate* gate;
  ~GateHold() { gate->leave(); }
};

// Whole decimal text only: "1234" gives 1234, while "12a", "+5", an empty value or one beyond
// uint64 gives nullopt.
std::optional<std::uint64_t> content_length(const HttpHeaders& headers) {
  auto v = headers.get("Content-Length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

Error status_error(int status) {
  return Error(fmt::format("Trang tải báo lỗi {} khi tải bộ cài", status));
}

// Streams `url` (following at most ten redirects, each checked like the
// first address) into the part file `part_name` of the open update folder
// `dir`, and answers it written, on disk and closed. A download that fails
// after it began leaves its part behind, as far as it got.
Result<PartFile> download(const InstallEnv& env, const UpdateInfo& info, int dir,
                          const std::string& part_name, ProgressThrottle& throttle) {
  std::string url = info.url;
  // Each pass is one request with client redirects off; a 3xx with a target starts the next pass
  // with the new url.
  for (int redirects = 0;; ++redirects) {
    std::optional<PartFile> file;
    // If a pass leaves with a part still held, keep() runs on it; the success path empties file
    // first, so only failed passes reach keep().
    struct KeepOnFailure {
      std::optional<PartFile>& file;
      ~KeepOnFailure() {
        if (file) file->keep();
      }
    } keep_on_failure{file};
    // total is the header's length or, without one, the manifest size; the throttle's final event
    // comes when done reaches it.
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Remembered so the local error caused by refusing the head can still be reported as that
    // status.
    int refused_status = 0;

    auto sink = std::make_shared<ResponseSink>();
    // Only a 2xx head creates the part, so redirect hops and refused responses never touch the
    // disk.
    sink->on_head = [&](const HttpResponse& head) -> Result<void> {
      if (is_2xx(head.status)) {
        total = content_length(head.headers).value_or(info.size);
        auto f = create_installer_part(dir, part_name);
        if (!f) return fail(f.error());
        file.emplace(std::move(*f));
        return {};
      }
      if (head.status >= 300 && head.status <= 399) return {};  // its body is not wanted
      refused_status = head.status;
      return fail(status_error(head.status));
    };
    sink->on_body = [&](std::string_view piece) -> Result<void> {
      if (!file) return {};
      if (auto w = file->write(piece); !w) return fail(part_fault_text(w.error()));
      done += piece.size();
      throttle.chunk(done, total);
      return {};
    };

    HttpRequest req;
    req.url = url;
    // Redirects are followed by this loop so that every target passes installer_url_allowed and is
    // counted.
    req.follow_redirects = false;
    req.sink = sink;
    HttpResult got = env.http->send(req);
    if (!got) {
      const HttpError& e = got.error();
      switch (e.kind) {
        case HttpErrorKind::body:
          return fail(fmt::format("Rớt mạng khi tải bộ cài: {}", http_error_text(e)));
        case HttpErrorKind::local:
          // A failing on_head surfaces as a local error; the remembered status gives it the same
          // text as a normally returned one.
          if (refused_status != 0) return fail(status_error(refused_status));
          if (e.local) return fail(*e.local);
          return fail(fmt::format("Không tải được bộ cài: {}", http_error_text(e)));
        case HttpErrorKind::send:
        case HttpErrorKind::cancelled:
          return fail(fmt::format("Không tải được bộ cài: {}", http_error_text(e)));
      }
    }
    const HttpResponse& resp = *got;
    if (resp.status >= 300 && resp.status <= 399 && !resp.redirect_url.empty()) {
      if (!installer_url_allowed(resp.redirect_url)) return fail(kBadInstallerPath);
      if (redirects >= kMaxRedirects) {
        return fail(fmt::format("Không tải được bộ cài: Maximum ({}) redirects followed",
                                kMaxRedirects));
      }
      url = resp.redirect_url;
      continue;
    }
    // Success needs both a 2xx status and a part opened by on_head.
    if (resp.status < 200 || resp.status > 299 || !file) return fail(status_error(resp.status));
    // The installer is about to run: its bytes must be on disk first.
    auto synced = file->sync();
    // close runs only after a good sync, so the first failure is the one reported.
    if (synced) synced = file->close();
    if (!synced) return fail(part_fault_text(synced.error()));
    // Emptying file leaves KeepOnFailure nothing to keep once the part is complete.
    PartFile whole = std::move(*file);
    file.reset();
    return whole;
  }
}

// Used only when env.exe_path is empty.
Result<std::filesystem::path> own_exe_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  return p;
}

}  // namespace

// Any https address passes; otherwise any scheme passes only for the three loopback host
// spellings. Text url_origin cannot parse is refused.
bool installer_url_allowed(std::string_view url) {
  auto o = url_origin(url);
  if (!o) return false;
  return o->scheme == "https" ||
         o->host == "127.0.0.1" || o->host == "[::1]" || o->host == "localhost";
}

Result<void> install_update(const InstallEnv& env) {
  // try_enter checks and claims in one atomic exchange; a concurrent caller gets kUpdateBusyText
  // at once.
  if (!env.gate->try_enter()) return fail(kUpdateBusyText);
  GateHold hold{env.gate};

  // 1-2: the manifest, afresh.
  auto fetched = fetch_update_info(*env.http, env.server, env.cur, env.os, *env.clock);
  if (!fetched) return fail(fetched.error());
  const UpdateInfo& info = *fetched;
  if (!info.newer) return fail(fmt::format("Bạn đang dùng bản mới nhất ({}).", info.cur));

  // 3: nothing is created yet; the first chunk always reports.
  const std::filesystem::path dir = update_dir_path(env.temp_dir);
  ProgressThrottle throttle(*env.clock, [&](std::uint64_t done, std::uint64_t total) {
    if (env.emit) env.emit("upd-prog", nlohmann::ordered_json::array({done, total}));
  });

  // 4
  if (info.url.empty()) return fail("Chưa có bộ cài cho hệ điều hành này.");
  // Only the length is checked; read_manifest lower-cased the text, and it is compared byte for
  // byte with the computed hex digest.
  if (info.sha256.size() != 64) {
    return fail(
        "Bộ cài trên trang tải chưa có mã kiểm tra nên không tự cài được. Hãy mở trang tải để tải "
        "thủ công.");
  }
  // The digest comes over the same channel as the installer, so it only means
  // something when that channel is TLS.
  if (!installer_url_allowed(info.url)) return fail(kBadInstallerPath);

  // 5: download and verify.
  if (auto made = ensure_private_dir(dir); !made) return made;
  // Creating, hashing and publishing the part all go through this descriptor, not the path.
  auto folder = open_no_follow(dir, O_PATH | O_DIRECTORY);
  if (!folder) return Unexpected(folder.error());
  const std::filesystem::path final_path = dir / info.file;
  auto part = download(env, info, folder->get(), fmt::format("{}.part", info.file), throttle);
  if (!part) return Unexpected(part.error());

  // Reads the part back after close, so the digest covers what reached the disk.
  auto digest = hash_installer_at(folder->get(), part->name());
  if (!digest) return fail(digest.error());
  if (*digest != info.sha256) {
    part->discard();
    return fail("Bộ cài tải về không khớp mã kiểm tra (có thể tải chưa trọn). Hãy thử lại.");
  }
  if (auto published = part->publish(info.file); !published) {
    return fail(part_fault_text(published.error()));
  }

  // 6
  if (env.emit) env.emit("upd-prog", nlohmann::ordered_json::array({"install", 0}));

  // 7-9: the hand-over script.
  auto exe = env.exe_path ? env.exe_path() : own_exe_path();
  if (!exe) return fail(exe.error());
  const std::uint64_t pid = env.pid != 0 ? env.pid : static_cast<std::uint64_t>(::getpid());
  const std::filesystem::path script = dir / "update.cmd";
  if (auto w = write_file_replacing(script, update_script(pid, final_path.string(), exe->string()));
      !w) {
    return w;
  }
  // Program and arguments are passed separately, so the script path is never parsed as a command
  // line.
  if (auto started = env.launch("cmd", {"/C", script.string()}); !started) return started;

  // 10
  if (env.hand_over) env.hand_over();
  return {};
}

void exit_after_update(Clock& clock, const std::function<void(int code)>& request_exit) {
  clock.sleep_for(std::chrono::milliseconds(600), CancelToken());
  request_exit(0);
}

}  // namespace brimvale
