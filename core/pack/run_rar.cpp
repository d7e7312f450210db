/*
 * Runs the external rar archiver to pack sources into an archive and collects the files it
 * produced. rar_arguments builds the command line. run_rar makes every path absolute, runs the
 * program, maps its exit code, then scans the archive's folder for the archive itself or its
 * volumes named stem.part…rar, and returns them sorted.
 */
#include "core/pack/run_rar.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/os/process.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace fs = std::filesystem;

namespace {

}  // namespace

std::vector<std::string> rar_arguments(const std::vector<std::string>& sources,
                                       const std::string& archive, std::uint32_t level,
                                       std::uint64_t split_mb) {
  // The level is scaled down to rar's -m range and capped at 5: level 9 gives 45/9 = 5, and level
  // 4 gives 20/9 = 2.
  const std::uint64_t m = std::min<std::uint64_t>(std::uint64_t{level} * 5 / 9, 5);
  std::vector<std::string> args = {"a", "-r", "-ep1", "-idq", "-y", fmt::format("-m{}", m)};
  // With a split_mb of 0 only one archive is made; otherwise -v asks for volumes of that many
  // megabytes.
  if (split_mb != 0) args.push_back(fmt::format("-v{}m", split_mb));
  args.push_back(archive);
  args.insert(args.end(), sources.begin(), sources.end());
  return args;
}

bool is_rar_output(std::string_view name, std::string_view archive_name, std::string_view stem) {
  // A name that is not valid UTF-8 is compared as empty, so the volume pattern never matches it.
  if (!valid_utf8(name)) name = {};
  if (name == archive_name) return true;
  // With stem "backup", names such as "backup.part1.rar" and "backup.part12.rar" match.
  std::string prefix = fmt::format("{}.part", stem);
  return name.starts_with(prefix) && name.ends_with(".rar");
}

Result<std::vector<std::string>> run_rar(const fs::path& rar,
                                         const std::vector<std::string>& sources,
                                         const std::string& archive, std::uint32_t level,
                                         std::uint64_t split_mb, const CancelToken& cancel,
                                         const std::function<void(std::string)>& log) {
  // Absolute paths begin with "/", which the archiver never takes for a switch.
  std::error_code ec;
  const fs::path archive_abs = fs::absolute(archive, ec);
  if (ec) return fail(os_error_text(ec));
  std::vector<std::string> abs_sources;
  for (const std::string& s : sources) {
    fs::path p = fs::absolute(s, ec);
    if (ec) return fail(os_error_text(ec));
    abs_sources.push_back(p.string());
  }
  std::vector<std::string> args = rar_arguments(abs_sources, archive_abs.string(), level, split_mb);
  auto ran = run_process(ProcessOptions{.program = rar.string(), .args = std::move(args)}, cancel);
  if (!ran) {
    // After a cancel, the process error is passed on as it is rather than wrapped in the
    // launch-failure text.
    if (cancel.cancelled()) return Unexpected(ran.error());
    return fail(fmt::format("Không chạy được rar ({}): {}", rar.string(), ran.error().text()));
  }
  // A child killed by a signal reports 128 + the signal, as a shell would.
  const int code = ran->code;
  // Exit code 1 is treated as finished with warnings and is only logged; any other non-zero code
  // fails the call.
  if (code != 0 && code != 1) return fail(fmt::format("RAR báo lỗi (mã {})", code));
  if (code == 1 && log) log("RAR xong nhưng có cảnh báo (mã 1): có thể một số tệp đã bị bỏ qua");

  fs::path folder = archive_abs.parent_path();
  if (folder.empty()) folder = ".";
  const std::string archive_name = archive_abs.filename().string();
  std::string stem = archive_abs.stem().string();
  if (!valid_utf8(stem)) stem.clear();
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_rar_output(it->path().filename().string(), archive_name, stem)) {
      found.push_back(it->path().string());
    }
  }
  if (ec) return fail(os_error_text(ec));
  if (found.empty()) return fail("RAR không tạo ra tệp nào");
  // The result is sorted by path so that its order does not depend on the order in which the
  // folder is read.
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  return found;
}

}  // namespace brimvale
