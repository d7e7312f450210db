/*
 * Handles the self-update's files inside one private folder, reached through an open folder
 * descriptor. create_installer_part clears a regular leftover and creates a 0600 part.
 * write_file_replacing reuses it to write and publish the script. hash_installer_at reads a
 * finished part back through the folder without following links. update_script builds the batch
 * text that waits, installs and restarts.
 */
#include "core/update/installer_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/os/dirs.hpp"

namespace brimvale {

std::filesystem::path update_dir_path(const std::filesystem::path& temp_dir) {
  return temp_dir / "brimvale-update";
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  if (auto made = make_private_dir(dir); !made) return fail(made.error().cause_text());
  return {};
}

namespace {

// Reads to end of file in 64 KiB steps, retrying on EINTR. Each digest byte then becomes two
// lower-case hex digits, high half first (0xA7 gives "a7"), so SHA-256's 32 bytes give 64
// characters.
Result<std::string> hash_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return os_fail(ENOMEM);

  std::vector<unsigned char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

Result<std::string> hash_installer_at(int dir, const std::string& name) {
  // O_NOFOLLOW makes a link at name fail to open rather than be hashed in place of the part.
  UniqueFd in(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!in) return os_fail(errno);
  return hash_fd(in.get());
}

std::string update_script(std::uint64_t pid, std::string_view installer, std::string_view exe) {
  // {0} is the pid, {1} the installer, {2} the program. The script loops, pausing through ping,
  // while tasklist still lists the pid, then runs the installer with /S. A nonzero errorlevel
  // starts the installer interactively; otherwise the program starts.
  return fmt::format(
      "@echo off\r\n"
      ":w\r\n"
      "tasklist /FI \"PID eq {0}\" 2>nul | find \"{0}\" >nul && "
      "(ping -n 2 127.0.0.1 >nul & goto w)\r\n"
      "\"{1}\" /S\r\n"
      "if errorlevel 1 (start \"\" \"{1}\") else (start \"\" \"{2}\")\r\n",
      pid, installer, exe);
}

Result<PartFile> create_installer_part(int dir, const std::string& part_name) {
  struct stat st {};
  // Only a regular file is unlinked; a link or directory stays for PartFile::create to fail on,
  // and ENOENT from a concurrent removal counts as done.
  if (::fstatat(dir, part_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      ::unlinkat(dir, part_name.c_str(), 0) != 0 && errno != ENOENT) {
    return os_fail(errno);
  }
  auto part = PartFile::create(dir, part_name, 0600);
  if (!part) return fail(part_fault_text(part.error()));
  return std::move(*part);
}

Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view text) {
  auto dir = open_no_follow(file.parent_path(), O_PATH | O_DIRECTORY);
  if (!dir) return Unexpected(dir.error());
  const std::string name = file.filename().string();
  // "update.cmd" is written as "update.cmd.part", synced, then published over any older script;
  // each step runs only if the previous one succeeded.
  auto out = create_installer_part(dir->get(), name + ".part");
  if (!out) return Unexpected(out.error());
  auto done = out->write(text);
  if (done) done = out->sync();
  if (done) done = out->publish(name);
  if (!done) return fail(part_fault_text(done.error()));
  return {};
}

}  // namespace brimvale
