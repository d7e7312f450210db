#include "platform/os/dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Result<std::filesystem::path> open_data_dir(const EnvLookup& getenv, std::string_view app_id,
                                            std::string_view temp_name) {
  DataDirChoice dir = choose_data_dir(getenv, app_id, temp_name);
  if (dir.under_shared_temp) {
    if (auto ok = make_private_dir(dir.path, kDataKind); !ok) return fail(ok.error());
    return dir.path;
  }
  std::error_code made;
  std::filesystem::create_directories(dir.path.parent_path(), made);
  (void)::mkdir(dir.path.c_str(), 0700);
  if (struct stat st {}; ::lstat(dir.path.c_str(), &st) == 0) {
    if (auto ok = check_private_dir(dir.path, kDataKind); !ok) return fail(ok.error());
  }
  return dir.path;
}

}  // namespace brimvale
