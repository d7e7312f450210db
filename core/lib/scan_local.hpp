// The local folder walk: every regular file below a folder, as a flat list.
//
// Sync runs scan their local folder (and a NAS destination) with it, and the
// `measure` command counts a selection with it, so all of them leave out the
// same things: the system's junk files, partial downloads and the sync trash
// folder. Links below the root are never followed; a root that is itself a link
// is. The walk never fails: what it cannot read it leaves out.
//
// The sync engine walks with `scan_tree`, which also says what it could not see
// (a deletion planned from a listing with holes would delete what is merely
// unreadable) and leaves out names that are not valid UTF-8 (such a file could
// not be addressed again by its text name).
//
// Also here: `text_from_bytes`, how every name read from the file system is
// turned into text (Linux names are bytes; invalid UTF-8 becomes U+FFFD).
//
// Pure functions over the file system; any thread (callers run the walk on the
// blocking pool, it can take long on a large or slow tree).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cancel.hpp"

namespace brimvale {

// One regular file found by a walk.
struct LocalFile {
  // The file's full path: the walked root, unchanged, joined with the names below it.
  std::filesystem::path path;
  // The path below the root, each name as text, joined with "/"; empty when the
  // root itself is the file.
  std::string rel;
  // Size in bytes.
  std::uint64_t size = 0;
  // Last-write time in whole Unix seconds (negative before 1970).
  std::int64_t mtime = 0;
};

// The name of the sync feature's trash folder inside a synchronised tree.
inline constexpr std::string_view local_trash_name = ".brimvale_thung_rac";

// True for names no walk looks at: ".DS_Store", "Thumbs.db", "desktop.ini",
// the trash folder, anything starting with "._" or ending with ".part".
// Byte for byte and case-sensitive; applies to folders as well as files.
bool is_junk_name(std::string_view name);

// True when the walk leaves `root` out by its own name ("photos.part/",
// "x/.brimvale_thung_rac"): a trailing "/" or "." does not count, "/" is never
// junk.
bool root_name_is_junk(const std::filesystem::path& root);

// Every regular file below `root` in depth-first order, each folder's entries in
// the order the file system lists them, sub-folders entered where they are met.
// A root that is a file gives that one file (with an empty `rel`); a root whose
// own name is junk, or that is missing or unreadable, gives nothing.
std::vector<LocalFile> scan_local(const std::filesystem::path& root);

// One file as the walk meets it; the views live only during the visit.
struct LocalFileRef {
  std::string_view path;  // bytes
  std::string_view rel;   // text
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

// The walk of scan_local, handing each file to `visit` instead of keeping a
// list, so a caller that only adds things up allocates nothing per file.
// With `cancel`, the walk stops at the next folder (or within a few thousand
// entries of a large one) once it fires; true when it went to its end.
bool walk_local(const std::filesystem::path& root, const std::function<void(const LocalFileRef&)>& visit,
                const CancelToken* cancel = nullptr);
// The same, saying what it leaves out because it cannot read it: a folder it
// cannot open or list to its end, an entry whose status it cannot read, the
// root itself (rel ""), each once, with the system's error number.
bool walk_local(const std::filesystem::path& root, const std::function<void(const LocalFileRef&)>& visit,
                const CancelToken* cancel, const std::function<void(std::string_view rel, int error)>& unreadable);

// Asks for the not yet touched pages of the buffer [`data`, `data` + `bytes`)
// to be backed by huge pages where the system allows it. The program maps each
// large allocation afresh, and a listing of half a million files is tens of
// MiB whose first touch, 4 KiB at a time, costs more than filling them; in
// 2 MiB pages it is a few hundred faults. Advice only: nothing changes when it
// is refused, and buffers smaller than one huge page are left alone.
void prefer_huge_pages(const void* data, std::size_t bytes);

// What a walk could not see. Each list keeps its first kScanGapNames names
// (text, lossy); the counts are whole.
inline constexpr std::size_t kScanGapNames = 20;
struct ScanGaps {
  // The root's own name is junk: the walk saw nothing.
  bool root_junk = false;
  // Folders that could not be opened or listed to the end, and entries whose
  // status could not be read; "" is the root itself.
  std::uint64_t unreadable_count = 0;
  std::vector<std::string> unreadable;
  // Files and folders left out because their name is not valid UTF-8 (a
  // folder with everything below it).
  std::uint64_t not_utf8_count = 0;
  std::vector<std::string> not_utf8;

  // Every file below the root is in the list.
  bool complete() const { return !root_junk && unreadable_count == 0; }
};

// What a sync walk found, each file as the caller's record.
template <class Record>
struct TreeScan {
  std::vector<Record> files;
  ScanGaps gaps;
  bool cancelled = false;  // stopped early by its token: `files` is empty
};
using LocalScan = TreeScan<LocalFile>;

// Where scan_tree_into puts the files, once the walk is over, in walk order:
// first `reserve` with their number (unless the root is the file), then each
// file once.
class ScanSink {
 public:
  virtual void reserve(std::size_t files) = 0;
  virtual void add(LocalFile&& file) = 0;

 protected:
  ~ScanSink() = default;
};

// The walk of scan_local for the sync engine: names that are not valid UTF-8
// are left out, and the gaps are reported. Stops early as walk_local does
// (false, and nothing given to `sink`).
// Without `with_paths`, the files below the root have an empty `path` (a full
// path costs several allocations; a caller that keeps a large tree joins the
// root and `rel` for the few files it acts on).
bool scan_tree_into(const std::filesystem::path& root, const CancelToken* cancel, bool with_paths, ScanGaps& gaps,
                    ScanSink& sink);

// scan_tree_into with each file made into a `Record` by `make(LocalFile&&)`
// as it joins the list: a caller that keeps its own record type has the one
// list of a large tree, not a second one to convert.
template <class Record, class Make>
TreeScan<Record> scan_tree_as(const std::filesystem::path& root, const CancelToken* cancel, bool with_paths,
                              Make make) {
  struct Sink final : ScanSink {
    std::vector<Record>& files;
    Make& make;
    Sink(std::vector<Record>& f, Make& m) : files(f), make(m) {}
    void reserve(std::size_t n) override {
      files.reserve(n);
      prefer_huge_pages(files.data(), n * sizeof(Record));
    }
    void add(LocalFile&& file) override { files.push_back(make(std::move(file))); }
  };
  TreeScan<Record> out;
  Sink sink(out.files, make);
  out.cancelled = !scan_tree_into(root, cancel, with_paths, out.gaps, sink);
  return out;
}

// The same, as the walk's own records.
LocalScan scan_tree(const std::filesystem::path& root, const CancelToken* cancel = nullptr, bool with_paths = true);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string text_from_bytes(std::string_view bytes);

}  // namespace brimvale
