// Names, sizes and the temporary root: small text helpers every job shares.
//
// `sanitize_name` is the one way a name from the user or from Google becomes a
// local file or folder name, so the same input gives the same name everywhere
// (downloads, sync, archives, folder creation). Texts are UTF-8; an ill-formed
// sequence counts as one character (U+FFFD), as platform/text decodes it.
//
// All functions are pure except `temp_root`, which touches the file system;
// any thread may call them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace brimvale {

// A name safe as a file name on Windows and Linux: the nine reserved
// characters and control characters become "_", white space is trimmed,
// trailing dots go, an empty result becomes "tep", and the result keeps at most
// 180 characters and at most 255 bytes (the Linux limit for one name).
std::string sanitize_name(std::string_view name);

// The name of an archive entry made from a relative path ("a/b.txt"): "/"
// stays the one separator, and a "\" that a Linux name may hold becomes "_",
// as sanitize_name makes it in any name, since ZIP and 7z readers take it for
// a separator and would put the file in a folder of its own, or over another
// entry. Every archive the program writes names its entries by this rule.
std::string archive_entry_name(std::string_view rel);

// The first `n` characters (Unicode scalar values) of `text`, or all of it.
std::string truncate_chars(std::string_view text, std::size_t n);

// True for a name that can stand as one piece of a path on this system, the
// one rule for names from either side of a sync: not empty, not "." or "..",
// no "/" and no NUL, at most 255 bytes. A backslash is an ordinary character here.
bool is_path_segment(std::string_view name);

// The folder part and the last part of a relative path written with "/":
// "a/b/c.jpg" gives ("a/b", "c.jpg"), a bare name ("", the name). Views into `rel`.
std::pair<std::string_view, std::string_view> rel_dir_and_name(std::string_view rel);
// The last part alone ("c.jpg").
std::string_view rel_file_name(std::string_view rel);

// "512 B", "1.2 KB", "3.0 MB", ... in units of 1024; one digit after the point.
std::string human_size(std::uint64_t bytes);

// `at` in this machine's time zone as strftime's `format` writes it
// ("%Y%m%d-%H%M" gives "20260105-0930"). Reads the time zone, as
// localtime_r does.
std::string local_time_text(std::chrono::system_clock::time_point at, const char* format);

// The folder under which jobs make their temporary folders: the trimmed
// `temp_dir` setting, or `system_temp` when it is blank, joined with "brimvale".
std::filesystem::path temp_root_path(std::string_view temp_dir, const std::filesystem::path& system_temp);

// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path system_temp_dir();

// temp_root_path, made with mode 0700 (parents as needed); an existing folder
// is accepted only when it is a real directory (not a link), owned by this
// user and not writable by group or others. The system's temporary folder is
// shared between users; this keeps them from planting or swapping our folder.
Result<std::filesystem::path> temp_root(std::string_view temp_dir, const std::filesystem::path& system_temp);

}  // namespace brimvale
