#include "app/stores.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/os/files.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

// Stored files are read only when they are regular files of sane size: a
// folder, a FIFO, a link to a device or a huge file at the name reads as
// unreadable rather than stopping, hanging or flooding start-up.
std::optional<std::string> read_stored(const std::filesystem::path& file) {
  auto text = read_file_capped(file, kStoredFileMaxBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Something is at the name (of whatever kind), not just nothing.
bool something_at(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 || errno != ENOENT;
}

// Moves whatever is at `file` (a folder too) to "<file>.bad", or to
// "<file>.bad.2", "<file>.bad.3", ... when that is taken; nothing at `file`
// is fine.
Result<void> move_aside(const std::filesystem::path& file) {
  for (unsigned n = 1;; ++n) {
    std::filesystem::path aside = file;
    aside += n == 1 ? std::string(".bad") : fmt::format(".bad.{}", n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    if (e == EINVAL) {  // no RENAME_NOREPLACE on this file system: look, then rename
      struct stat st {};
      if (::lstat(aside.c_str(), &st) == 0) continue;
      if (::rename(file.c_str(), aside.c_str()) == 0) return {};
      e = errno;
    }
    if (e == EEXIST) continue;
    if (e == ENOENT) return {};
    return os_fail(e);
  }
}

}  // namespace

Settings load_settings_file(const std::filesystem::path& file, bool* unread) {
  if (unread) *unread = false;
  auto text = read_stored(file);
  auto s = text ? settings_from_text(*text) : fail("unreadable");
  if (s) return *s;
  if (unread) *unread = something_at(file);
  return settings_default();
}

std::vector<Pair> load_pairs_file(const std::filesystem::path& file, bool* unread) {
  if (unread) *unread = false;
  auto text = read_stored(file);
  auto pairs = text ? read_pairs_text(*text) : fail("unreadable");
  if (pairs) return std::move(*pairs);
  if (unread) *unread = something_at(file);
  return {};
}

Result<void> save_settings_file(const std::filesystem::path& file, const Settings& cfg) {
  return write_file_atomically(file, settings_to_file_text(cfg));
}

Settings SettingsStore::load(std::filesystem::path file) {
  MutexLock one_at_a_time(replace_mu_);
  file_ = std::move(file);
  return load_settings_file(file_, &file_unread_);
}

void SettingsStore::set(Settings cfg) {
  WriterLock lock(mu_);
  cfg_ = std::move(cfg);
}

Settings SettingsStore::get() const {
  ReaderLock lock(mu_);
  return settings_clone(cfg_);
}

Result<void> SettingsStore::replace(
    const Settings& next, const std::function<void(const Settings& old, const Settings& next)>& carry_over) {
  MutexLock one_at_a_time(replace_mu_);
  carry_over(get(), next);
  set(settings_clone(next));
  if (file_unread_) {
    // What did not read may still matter to the user (a hand edit gone wrong).
    std::filesystem::path aside = file_;
    aside += ".bad";
    if (auto kept = keep_aside(file_, aside); !kept) return kept;
    file_unread_ = false;
  }
  return save_settings_file(file_, next);
}

void PairStore::load(std::filesystem::path file) {
  MutexLock lock(mu_);
  file_ = std::move(file);
  pairs_ = load_pairs_file(file_, &file_bad_);
}

std::vector<Pair> PairStore::list() const {
  MutexLock lock(mu_);
  return pairs_;
}

std::optional<Pair> PairStore::find(std::string_view id) const {
  MutexLock lock(mu_);
  for (const Pair& p : pairs_) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

void PairStore::upsert(Pair pair) {
  MutexLock lock(mu_);
  for (Pair& p : pairs_) {
    if (p.id == pair.id) {
      pair.last = p.last;
      pair.msg = std::move(p.msg);
      p = std::move(pair);
      return;
    }
  }
  pairs_.push_back(std::move(pair));
}

std::vector<Pair> PairStore::remove(std::string_view id) {
  MutexLock lock(mu_);
  std::erase_if(pairs_, [&](const Pair& p) { return p.id == id; });
  return pairs_;
}

bool PairStore::set_on(std::string_view id, bool on) {
  MutexLock lock(mu_);
  for (Pair& p : pairs_) {
    if (p.id == id) {
      p.on = on;
      return true;
    }
  }
  return false;
}

bool PairStore::record_outcome(std::string_view id, std::int64_t last, std::string msg) {
  MutexLock lock(mu_);
  for (Pair& p : pairs_) {
    if (p.id == id) {
      p.last = last;
      p.msg = std::move(msg);
      return true;
    }
  }
  return false;
}

Result<void> PairStore::save() {
  MutexLock lock(mu_);
  if (file_bad_) {
    // Moved beside, never over a copy kept at an earlier start: each bad
    // file may be the only record of pairs the user wrote by hand.
    if (auto kept = move_aside(file_); !kept) {
      return fail(action_error("Không ghi được", file_.string(), kept.error().text()));
    }
    file_bad_ = false;
  }
  auto written = write_file_atomically(file_, pairs_to_text(pairs_));
  if (!written) return fail(action_error("Không ghi được", file_.string(), written.error().text()));
  return {};
}

}  // namespace brimvale
