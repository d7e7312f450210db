// PartFile: the one way the program makes a file it hands to the user (a
// download, an archive, a NAS copy, a synced file, the installer).
//
// A file is written under a part name in the folder it ends in and takes its
// final name only once it is whole, so nothing half-written ever shows under
// a final name. The folder is held open (the PartFile keeps its own
// descriptor of it, or shares the caller's), and every step is relative to it without following a
// link:
//   create   the part name is made exclusively (O_CREAT | O_EXCL |
//            O_NOFOLLOW, mode 0666 less the umask unless told otherwise). A
//            link at the part name is refused and left alone; any other entry
//            already there (a file of the user's, a leftover) is left alone too
//            and the part takes the short hidden form
//            ".brimvale-{process id}-{n}.part" instead, as does a part name
//            longer than a file name may be. So a part file never writes
//            through a link nor takes another file's name.
//   write    all of the bytes, or the system's error.
//   time     the modification time the file is to show (`set_time`), set on
//            the part before it is published, whatever it is (before 1970
//            and 0 included); `kept_time` reads back what the file system
//            kept, which stores only the times it can.
//   close    checked: network file systems and full disks report a failed
//            write only there.
//   publish  closes, then renames the part to the final name by a rename that
//            follows no link: a link at the final name is refused (and left),
//            a regular file there is replaced (`publish`), kept (`publish_new`
//            fails with EEXIST), or first kept in a trash folder
//            (`publish_replacing`, see there).
//   drop     a PartFile that was not published removes its part file.
// Nothing here flushes to disk: the jobs flush each target file system once
// at their end (syncfs), which is what makes many small files fast; a caller
// that must have the bytes on disk before it goes on asks for `sync`.
//
// Failures are a Fault: the errno and the entry it concerns (the part's name
// or the final name), so that callers name the right path in their texts.
//
// Threads: one PartFile belongs to one thread at a time; any number of them
// may be written at once, in one folder or many (hidden names are numbered
// process-wide).
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/files.hpp"

namespace brimvale {

// The longest name a folder entry may have on the file systems the program
// writes to (their NAME_MAX).
inline constexpr std::size_t kNameMaxBytes = 255;

// The hidden part name this process uses for its `n`th hidden part:
// ".brimvale-{pid}-{n}.part". It begins with a dot and ends with ".part", so
// no folder scan of the program lists it, and names the process that made it,
// so what a killed process left behind can be told from a running one's.
std::string hidden_part_name(pid_t pid, std::uint64_t n);
// True for a name of that form (any process, any number).
bool is_hidden_part_name(std::string_view name);

class PartFile {
 public:
  struct Fault {
    int error = 0;     // errno; ELOOP for a link that was refused
    std::string name;  // the entry it concerns, inside the folder
    bool at_final = false;  // true when `name` is the final name
  };
  template <class T>
  using Expected = std::expected<T, Fault>;

  PartFile() = default;
  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  // Creates the part `part_name` (one component) in the open folder `dir`
  // (any descriptor of a folder, O_PATH included; it is duplicated). An empty
  // `part_name` asks for the hidden form at once.
  static Expected<PartFile> create(int dir, std::string_view part_name, mode_t mode = 0666);
  // The same in a folder the caller holds open and shares with the part, which
  // keeps it open as long as it needs it (no descriptor of its own: one
  // system call less to make and one less to close, for callers that write
  // many parts into a few folders).
  static Expected<PartFile> create(std::shared_ptr<const UniqueFd> dir, std::string_view part_name,
                                   mode_t mode = 0666);
  // Takes charge of `name`, a file already written under a part name in the
  // folder `dir` by other means (a copy made by path): from here it is
  // published or dropped like one made by `create`.
  static Expected<PartFile> adopt(int dir, std::string_view name);

  // The part's descriptor, open for writing, and its name in the folder.
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  explicit operator bool() const { return !name_.empty(); }

  Expected<void> write(std::string_view bytes);
  // Gives the part the modification time `unix_seconds` (the access time is
  // left as it is).
  Expected<void> set_time(std::int64_t unix_seconds);
  // The modification time the part shows: a file system rounds or clamps a
  // time it cannot store (ext4 ends in 2446, FAT begins in 1980).
  Expected<std::int64_t> kept_time() const;
  // fdatasync of the part (for a file that must be on disk before the caller
  // goes on, such as an installer about to be run).
  Expected<void> sync();
  // Checked close; the part stays until it is published or dropped. Closing
  // twice is fine.
  Expected<void> close();

  // Closes and renames the part to `final_name` in the same folder, replacing
  // a regular file there. A link at `final_name` is refused (ELOOP) and left;
  // a folder there fails (EISDIR). On any failure the part is removed.
  Expected<void> publish(std::string_view final_name);
  // The same, but an existing entry of any kind at `final_name` fails EEXIST.
  Expected<void> publish_new(std::string_view final_name);
  // The same as `publish`, but an existing file at `final_name` is first kept
  // in the folder `trash_dir` under the first name `trash_name(1)`,
  // `trash_name(2)`, ... that is free, and the name is never left empty: the
  // old file is hard-linked into the trash and the new one renamed over it;
  // where hard links are refused, the two are exchanged (RENAME_EXCHANGE)
  // and the old one, now under the part's name, moved into the trash. Either
  // way a crash at any moment leaves the old or the new file at
  // `final_name`. A file system that offers neither fails the publish
  // (EOPNOTSUPP/EXDEV...) with the old file in place. Nothing at the name: a
  // plain `publish_new`.
  Expected<void> publish_replacing(std::string_view final_name, int trash_dir,
                                   const std::function<std::string(unsigned)>& trash_name);

  // Removes the part now (also what dropping an unpublished one does).
  void discard();
  // Closes the part and leaves it under `name()` unpublished, for a caller
  // whose part is worth keeping after a failure (an interrupted installer
  // download shows how far it got); the PartFile is then empty.
  void keep();

 private:
  Expected<void> rename_checked(const std::string& final_name, bool replace);
  // Removes the part and fails with `error` at the final name.
  std::unexpected<Fault> drop(int error, const std::string& final_name);
  Expected<void> close_or_drop();

  std::shared_ptr<const UniqueFd> dir_;  // the folder, its own descriptor or the caller's
  UniqueFd fd_;
  std::string name_;
};

// "{final}: {system text}" is for callers; this is the system text of a fault
// alone ("Too many levels of symbolic links (os error 40)").
std::string part_fault_text(const PartFile::Fault& f);

}  // namespace brimvale
