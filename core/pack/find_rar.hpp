// find_rar: where the console RAR archiver is on this machine, if anywhere.
//
// The RAR format is offered only when this finds a program; the packing step
// runs what it finds. Candidates, first regular file wins (links count by what
// they point to, a folder never counts): the `rar_path` setting with white space
// trimmed (when something is left), the usual install places of a console
// `rar`, then each folder of PATH joined with "rar". Nothing is cached, so a
// program installed or removed while Brimvale runs is seen at the next call.
//
// Pure function over the file system and the environment; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimvale {

// Where distribution packages and hand installs put a console `rar`.
inline constexpr std::string_view rar_install_places[] = {"/usr/bin/rar", "/usr/local/bin/rar"};

// The lookup with its world passed in: `path_env` is the value of PATH (none
// when it is not set) and `install_places` the fixed candidates.
std::optional<std::filesystem::path> find_rar_in(std::string_view rar_path,
                                                 const std::optional<std::string>& path_env,
                                                 std::span<const std::string_view> install_places);

// The lookup on this machine: the process's PATH and `rar_install_places`.
std::optional<std::filesystem::path> find_rar(std::string_view rar_path);

}  // namespace brimvale
