// run_rar: packs files into a RAR archive (or numbered volumes) by running
// the console archiver `rar`, and is_rar_output, which tells its files.
//
// The archiver is started with an argument vector (no shell); every source
// and the archive are passed as absolute paths, so a name beginning with "-"
// or "@" can never be read as a switch or a list file. Blocking: meant for a
// thread of the blocking pool. The child is watched at least every 300 ms and
// at once when it ends; when `cancel` fires it is killed and reaped, and its
// partial output stays on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"

namespace brimvale {

// The arguments after the program name, in the archiver's order.
std::vector<std::string> rar_arguments(const std::vector<std::string>& sources,
                                       const std::string& archive, std::uint32_t level,
                                       std::uint64_t split_mb);

// Runs `rar` (the program find_rar found); returns the files it produced, sorted by path. `log` (optional)
// receives a line when the archiver ends with warnings (exit code 1).
Result<std::vector<std::string>> run_rar(const std::filesystem::path& rar,
                                         const std::vector<std::string>& sources,
                                         const std::string& archive, std::uint32_t level,
                                         std::uint64_t split_mb, const CancelToken& cancel,
                                         const std::function<void(std::string)>& log = {});

// Whether `name`, a file in the archive's folder, belongs to the result: the
// archive's own name, or "<stem>.part…rar".
bool is_rar_output(std::string_view name, std::string_view archive_name, std::string_view stem);

}  // namespace brimvale
