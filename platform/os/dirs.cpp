#include "platform/os/dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace brimvale {

namespace {

// The rule for a folder where another user could otherwise plant files. The
// system's own word for each refusal is kept as the cause text.
Result<void> judge_private_dir(const struct stat& st, const std::filesystem::path& dir, std::string_view kind) {
  auto unsafe = [&](std::string_view why, int errno_value) {
    return fail(Error::with_cause_text(fmt::format("Thư mục {} {} không an toàn: {}", kind, dir.string(), why),
                                       os_error_text(errno_value)));
  };
  if (S_ISLNK(st.st_mode)) return unsafe("đó là một liên kết tượng trưng", ENOTDIR);
  if (!S_ISDIR(st.st_mode)) return unsafe("đó không phải là thư mục", ENOTDIR);
  if (st.st_uid != ::geteuid()) return unsafe("thư mục thuộc về người dùng khác", EACCES);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return unsafe("người dùng khác có quyền ghi vào thư mục", EACCES);
  return {};
}

constexpr std::string_view kDataKind = "dữ liệu";

}  // namespace

Result<void> make_private_dir(const std::filesystem::path& dir, std::string_view kind) {
  const std::string what = fmt::format("thư mục {} {}", kind, dir.string());
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(action_error("Không tạo được", what, os_error_text(ec)));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(action_error("Không tạo được", what, os_error_text(errno)));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(action_error("Không tạo được", what, os_error_text(errno)));
  return judge_private_dir(st, dir, kind);
}

Result<void> check_private_dir(const std::filesystem::path& dir, std::string_view kind) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  return judge_private_dir(st, dir, kind);
}

DataDirChoice choose_data_dir(const EnvLookup& getenv, std::string_view app_id, std::string_view temp_name) {
  auto xdg = getenv("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return {std::filesystem::path(*xdg) / app_id, false};
  }
  auto home = getenv("HOME");
  if (home && !home->empty() && (*home)[0] == '/') {
    return {std::filesystem::path(*home) / ".local" / "share" / app_id, false};
  }
  auto tmp = getenv("TMPDIR");
  std::filesystem::path base = (tmp && !tmp->empty()) ? std::filesystem::path(*tmp)
                                                      : std::filesystem::path("/tmp");
  return {base / temp_name, true};
}

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// The user's own data folder as it is found: what only the user could have
// made is used, what only looseness let others touch is closed again.
Result<void> claim_own_data_dir(const std::filesystem::path& dir, const std::function<void(const std::string&)>& say) {
  struct stat link {};
  if (::lstat(dir.c_str(), &link) != 0) return {};  // cannot be looked at: given as it is
  struct stat st = link;
  // A link the user made to a folder of theirs (a data folder moved to
  // another disk) is that folder; one that leads nowhere is refused as a link.
  if (S_ISLNK(link.st_mode) && (link.st_uid != ::geteuid() || ::stat(dir.c_str(), &st) != 0)) {
    return judge_private_dir(link, dir, kDataKind);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return judge_private_dir(st, dir, kDataKind);

  bool opened = false;
  if ((st.st_mode & kOthersWrite) != 0) {
    if (::chmod(dir.c_str(), 0700) != 0) return judge_private_dir(st, dir, kDataKind);
    opened = true;
  }
  // What others could write while the folder was open to them: an entry of
  // theirs may be planted (a cfg.json naming a server of theirs).
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    struct stat e {};
    if (::lstat(it->path().c_str(), &e) != 0) continue;
    if (e.st_uid != ::geteuid()) {
      return fail(Error::with_cause_text(
          fmt::format("Thư mục {} {} không an toàn: {} thuộc về người dùng khác", kDataKind, dir.string(),
                      it->path().filename().string()),
          os_error_text(EACCES)));
    }
    if (!S_ISLNK(e.st_mode) && (e.st_mode & kOthersWrite) != 0 &&
        ::chmod(it->path().c_str(), e.st_mode & 07777 & ~kOthersWrite) == 0) {
      opened = true;
    }
  }
  if (opened && say) {
    say(fmt::format("Thư mục {} {} để người dùng khác ghi được: đã đặt lại để chỉ mình bạn ghi được (0700).",
                    kDataKind, dir.string()));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> open_data_dir(const EnvLookup& getenv, std::string_view app_id,
                                            std::string_view temp_name,
                                            const std::function<void(const std::string&)>& say) {
  DataDirChoice dir = choose_data_dir(getenv, app_id, temp_name);
  if (dir.under_shared_temp) {
    if (auto ok = make_private_dir(dir.path, kDataKind); !ok) return fail(ok.error());
    return dir.path;
  }
  std::error_code made;
  std::filesystem::create_directories(dir.path.parent_path(), made);
  (void)::mkdir(dir.path.c_str(), 0700);
  if (auto ok = claim_own_data_dir(dir.path, say); !ok) return fail(ok.error());
  return dir.path;
}

}  // namespace brimvale
