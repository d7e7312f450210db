#include "core/pack/bundle_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/lib/local_file.hpp"
#include "core/pack/out_file.hpp"
#include "core/pack/zip_options.hpp"
#include "core/pack/zip_writer.hpp"
#include "platform/os/files.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

namespace {

constexpr std::size_t kCopyPiece = 8192;

// Adds a temporary file's content to the open entry, then deletes the file.
Result<void> copy_temp_file(ZipWriter& zip, const std::filesystem::path& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return os_fail(errno);
  char buf[kCopyPiece];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error_text(errno)));
    }
    if (n == 0) break;
    if (auto w = zip.write(buf, static_cast<std::size_t>(n)); !w) return w;
  }
  in.reset();
  ::unlink(path.c_str());
  return {};
}

Result<void> add(ZipWriter& zip, BundleMessage& m, std::uint32_t level) {
  if (auto* mem = std::get_if<BundleMemory>(&m)) {
    if (auto s = zip.start_entry(mem->name, zip_entry_options(mem->name, mem->data.size(), level, mem->mtime)); !s) {
      return s;
    }
    return zip.write(mem->data.data(), mem->data.size());
  }
  auto& tf = std::get<BundleTempFile>(m);
  struct stat st{};
  const std::uint64_t size = ::stat(tf.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (auto s = zip.start_entry(tf.name, zip_entry_options(tf.name, size, level, tf.mtime)); !s) return s;
  return copy_temp_file(zip, tf.path);
}

}  // namespace

std::size_t bundle_message_bytes(const BundleMessage& m) {
  if (const auto* mem = std::get_if<BundleMemory>(&m)) return mem->data.size();
  return 0;
}

std::pair<Sender<BundleMessage>, Receiver<BundleMessage>> make_bundle_channel() {
  return make_channel<BundleMessage>(kBundleChannelMessages, kBundleChannelBytes, &bundle_message_bytes);
}

Result<BundleZipFile> open_bundle_zip(const std::filesystem::path& archive) {
  const std::filesystem::path folder = archive.has_parent_path() ? archive.parent_path() : std::filesystem::path(".");
  auto refused = [&](int e) { return fail(action_error("Không tạo được", archive.string(), os_error_text(e))); };
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return refused(errno);
  auto part = PartFile::create(dir.get(), archive.filename().native() + ".part");
  if (!part) {
    if (part.error().error == ELOOP) return fail(nas_link_error(archive, folder / part.error().name));
    return refused(part.error().error);
  }
  auto file = OutFile::adopt(part->fd(), kOutBuffer);
  if (!file) return refused(file.error());
  return BundleZipFile{archive, std::move(*file), std::move(*part)};
}

Result<std::uint64_t> write_bundle_zip(Receiver<BundleMessage> rx, const std::filesystem::path& archive,
                                       const Task& task, std::uint32_t level) {
  auto out = open_bundle_zip(archive);
  if (!out) return fail(std::move(out.error()));
  return write_bundle_zip(std::move(rx), std::move(*out), task, level);
}

Result<std::uint64_t> write_bundle_zip(Receiver<BundleMessage> rx, BundleZipFile out, const Task& task,
                                       std::uint32_t level) {
  const std::filesystem::path& archive = out.archive;
  ZipWriter zip(std::move(out.file));
  std::uint64_t count = 0;
  // The part file goes with `out` on every way out but the publish.
  auto abandon = [&](Error e) {
    rx.close();
    return fail(std::move(e));
  };
  for (;;) {
    auto msg = rx.recv(task.cancel);
    // Closed: every sender is gone and nothing is left; cancelled: the task
    // stopped, and the archive keeps what it has.
    if (!msg) break;
    // A message taken after the task was cancelled is dropped unadded.
    if (task.cancel.cancelled()) break;
    if (auto r = add(zip, *msg, level); !r) return abandon(std::move(r.error()));
    ++count;
  }
  rx.close();
  if (auto r = zip.finish(); !r) return abandon(std::move(r.error()));
  if (count == 0) return count;
  if (auto put = out.part.publish(archive.filename().native()); !put) {
    if (put.error().error == ELOOP) return abandon(publish_error(put.error(), archive));
    return abandon(write_error(archive, put.error().error));
  }
  return count;
}

}  // namespace brimvale
