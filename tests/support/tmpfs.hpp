// A tmpfs of its own for one test: a NAS share or a disk that can be
// unmounted under a run. Mounting needs root (or mount rights in a user
// namespace); without them a test is skipped, except under CI=true, where
// BRIMVALE_REQUIRE_ENV fails it.
//
//   TmpfsMount share(dir / "nas");
//   BRIMVALE_REQUIRE_ENV(share.mounted(), share.why_not());
//
// The mount is detached when the object goes (also after a failed assertion),
// so the temporary folder can be removed.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/requires.hpp"

namespace brimvale::test {

class TmpfsMount {
 public:
  explicit TmpfsMount(std::filesystem::path at, const char* size = "size=8m") : at_(std::move(at)) {
    std::error_code ec;
    std::filesystem::create_directories(at_, ec);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, size) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::string("cannot mount a tmpfs here (needs root or mount rights): ") + std::strerror(errno);
    }
  }
  ~TmpfsMount() { unmount(); }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return at_; }

  // Takes the file system away; its mount-point folder stays, as after an
  // unmounted share.
  void unmount() {
    if (mounted_ && ::umount2(at_.c_str(), MNT_DETACH) == 0) mounted_ = false;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace brimvale::test
