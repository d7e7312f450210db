/*
 * Finds the console rar program by testing candidates in turn and returning the first that stat
 * reports as a regular file: the trimmed setting, the given install places, then each PATH folder
 * with "rar" appended. find_rar reads PATH from the process environment and hands it, with
 * rar_install_places, to find_rar_in.
 */
#include "core/pack/find_rar.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/text.hpp"

namespace brimvale {

namespace {

bool is_regular_file(const std::string& p) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts; an empty path is refused
  // before any call.
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> find_rar_in(std::string_view rar_path,
                                                 const std::optional<std::string>& path_env,
                                                 std::span<const std::string_view> install_places) {
  std::string_view setting = trim_white_space(rar_path);
  if (!setting.empty() && is_regular_file(std::string(setting))) return std::string(setting);
  for (std::string_view place : install_places) {
    if (is_regular_file(std::string(place))) return std::string(place);
  }
  if (!path_env) return std::nullopt;
  std::string_view rest = *path_env;
  while (true) {
    const std::size_t colon = rest.find(':');
    // With no colon left, substr takes the rest, so the last entry is tried too: "/a::/b" yields
    // "/a", "" and "/b".
    std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the current folder; a program there is not
    // something the user installed, so it is not offered.
    if (!dir.empty()) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += "rar";
      if (is_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_rar(std::string_view rar_path) {
  const char* path = std::getenv("PATH");
  std::optional<std::string> path_env;
  if (path != nullptr) path_env = path;
  return find_rar_in(rar_path, path_env, rar_install_places);
}

}  // namespace brimvale
