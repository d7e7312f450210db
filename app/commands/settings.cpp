// cfg_set: replaces the settings, carries the live ones over, rewrites cfg.json.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/commands/commands.hpp"

namespace brimvale {

namespace {

// Writes `text` to `file` so that a reader sees either the old content or the
// new, never a torn one: a temporary file in the same folder, flushed to disk,
// then renamed over the old name.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = file;
  tmp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(os_error_text(e));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

}  // namespace

Result<void> save_settings_file(const std::filesystem::path& file, const Settings& cfg) {
  return write_file_atomically(file, settings_to_file_text(cfg));
}

ReplyValue cmd_cfg_set(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto raw = ctx.args.value("cfg");
  if (!raw) return std::unexpected(raw.error().text());
  auto read = settings_from_json(**raw);
  if (!read) return std::unexpected(ctx.args.argument_error("cfg", read.error().text()).text());
  Settings next = *read;
  settings_normalize(next);

  // One call at a time: overlapping calls would interleave the permit
  // arithmetic and the file write.
  std::lock_guard one_at_a_time(app.cfg_write_mu);

  std::string old_server;
  std::uint64_t old_max = 0;
  {
    std::shared_lock lock(app.cfg_mu);
    old_server = app.cfg.server;
    old_max = app.cfg.max_tasks;
  }
  if (next.server != old_server) app.account->set_server(next.server);

  if (next.max_tasks != old_max) {
    std::uint64_t old_count = app.jobs->limit.exchange(next.max_tasks);
    if (next.max_tasks > old_count) {
      app.jobs->sem->add(next.max_tasks - old_count);
    } else if (next.max_tasks < old_count) {
      // Queued behind the tasks already waiting; each permit a job gives back
      // is thrown away until the count is reached, so no running job stops.
      app.jobs->sem->withdraw(old_count - next.max_tasks);
    }
  }

  {
    std::unique_lock lock(app.cfg_mu);
    app.cfg = settings_clone(next);
  }
  {
    // A failed write is silent: the new settings stay in force for this run.
    std::shared_lock lock(app.cfg_mu);
    (void)save_settings_file(app.data_dir / "cfg.json", app.cfg);
  }
  return settings_json(next);
}

}  // namespace brimvale
