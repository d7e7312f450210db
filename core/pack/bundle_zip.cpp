/*
 * Moves download bodies into one ZIP. Fetch threads may compress a body in memory or into a
 * temporary file, and a byte budget shared through leases caps the body memory senders hold. One
 * writer drains the bounded channel into a ZipWriter over a part file. Plain memory bodies go in
 * through start_entry and write, pre-compressed ones go in whole with their CRC and sizes, and
 * temporary files are copied and then deleted. The part file takes the archive's name only after
 * the archive finishes with at least one entry.
 */
#include "core/pack/bundle_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/lib/local_file.hpp"
#include "core/pack/out_file.hpp"
#include "core/pack/zip_options.hpp"
#include "core/pack/zip_writer.hpp"
#include "platform/os/files.hpp"
#include "platform/os/part_file.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

// The output buffer of a body compressed into a temporary file.
constexpr std::size_t kPackedFileBuffer = std::size_t{256} << 10;

// Adds a temporary file's content to the open entry, then deletes the file.
Result<void> copy_temp_file(ZipWriter& zip, const std::filesystem::path& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return os_fail(errno);
  char buf[kZipCopyPiece];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried. Any other read failure returns before the unlink, so the
      // temporary file stays.
      if (errno == EINTR) continue;
      return fail(Error(os_error_text(errno)));
    }
    if (n == 0) break;
    if (auto w = zip.write(buf, static_cast<std::size_t>(n)); !w) return w;
  }
  // The descriptor is closed before the unlink. The unlink's result is not checked, so the entry
  // counts as added even if deletion fails.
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
  if (auto* p = std::get_if<BundlePacked>(&m)) {
    return zip.add_whole(p->name, zip_entry_options(p->name, p->size, level, p->mtime), p->crc, p->size, p->packed);
  }
  if (auto* pf = std::get_if<BundlePackedFile>(&m)) {
    UniqueFd in(::open(pf->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in) return os_fail(errno);
    if (auto r = zip.add_whole(pf->name, zip_entry_options(pf->name, pf->size, level, pf->mtime), pf->crc, pf->size,
                               in.get(), pf->packed);
        !r) {
      return r;
    }
    in.reset();
    ::unlink(pf->path.c_str());
    return {};
  }
  // The three other kinds have returned by now, so the message must be a BundleTempFile.
  auto& tf = std::get<BundleTempFile>(m);
  struct stat st{};
  // A file that cannot be stat'ed gets size 0 for its entry options only; the copy still reads
  // whatever the file holds.
  const std::uint64_t size = ::stat(tf.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (auto s = zip.start_entry(tf.name, zip_entry_options(tf.name, size, level, tf.mtime)); !s) return s;
  return copy_temp_file(zip, tf.path);
}

}  // namespace

bool BundleBodyBudget::take(std::uint64_t bytes) {
  MutexLock lock(mu_);
  // A share is refused rather than waited for. A request above what is left takes nothing, so
  // left_ never goes below zero.
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

void BundleBodyBudget::give(std::uint64_t bytes) {
  MutexLock lock(mu_);
  left_ += bytes;
}

std::uint64_t BundleBodyBudget::left() const {
  MutexLock lock(mu_);
  return left_;
}

BundleLease BundleLease::take(const std::shared_ptr<BundleBodyBudget>& budget, std::uint64_t bytes) {
  BundleLease lease;
  // On refusal the lease stays empty and tests false. On success, Held's destructor gives the
  // bytes back once the last copy of the lease is gone.
  if (!budget->take(bytes)) return lease;
  lease.held_ = std::make_shared<Held>();
  lease.held_->budget = budget;
  lease.held_->bytes = bytes;
  return lease;
}

void BundleLease::shrink_to(std::uint64_t bytes) {
  // This only ever lowers a share; an empty lease or a larger `bytes` is ignored. Holding 10 MiB,
  // shrink_to(3 MiB) gives back 7 MiB.
  if (!held_ || held_->bytes <= bytes) return;
  held_->budget->give(held_->bytes - bytes);
  held_->bytes = bytes;
}

Result<BundleMessage> pack_bundle_body(BundleMemory m, std::uint32_t level) {
  const ZipEntryOptions o = zip_entry_options(m.name, m.data.size(), level, m.mtime);
  // zlib counts in uInt: a body past that is left to the writer's stream.
  if (o.method != ZipMethod::deflate || m.data.size() > (std::size_t{1} << 30)) return BundleMessage(std::move(m));
  z_stream z{};
  if (!zip_deflate_init(z, static_cast<int>(o.deflate_level))) return fail("Không khởi tạo được bộ nén Deflate");
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};
  BundlePacked out{.name = std::move(m.name), .size = m.data.size(), .mtime = m.mtime, .lease = std::move(m.lease)};
  // The CRC and plain size are taken from the uncompressed bytes, before m.data is released.
  out.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(m.data.data()), m.data.size()));
  out.packed.resize(deflateBound(&z, static_cast<uLong>(m.data.size())));
  z.next_out = out.packed.data();
  z.avail_out = static_cast<uInt>(out.packed.size());
  // The writer's own stream takes the body in one piece, then finishes; the
  // same calls give the same bytes.
  z.next_in = reinterpret_cast<Bytef*>(m.data.data());
  z.avail_in = static_cast<uInt>(m.data.size());
  int rc = deflate(&z, Z_NO_FLUSH);
  // A Z_BUF_ERROR from the first call only means no progress was possible, so finishing still goes
  // ahead. deflateBound sized the buffer for the whole result.
  if (rc == Z_OK || rc == Z_BUF_ERROR) rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) return fail("Lỗi bộ nén Deflate");
  // Trims the buffer to the bytes written. For example, a bound of 1,000,400 with 600,000 left
  // unused gives 400,400 packed bytes.
  out.packed.resize(out.packed.size() - z.avail_out);
  out.packed.shrink_to_fit();
  std::string().swap(m.data);
  // The lease now covers only the compressed bytes the message holds.
  out.lease.shrink_to(out.packed.size());
  return BundleMessage(std::move(out));
}

Result<BundleMessage> pack_bundle_file(BundleTempFile f, std::uint32_t level, const CancelToken& cancel) {
  struct stat st{};
  const std::uint64_t size = ::stat(f.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const ZipEntryOptions o = zip_entry_options(f.name, size, level, f.mtime);
  // A stored entry keeps its plain temporary file for the writer to copy.
  if (o.method != ZipMethod::deflate) return BundleMessage(std::move(f));
  struct Plain {
    const std::filesystem::path& path;
    ~Plain() { ::unlink(path.c_str()); }
  } plain{f.path};
  UniqueFd src(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  if (!src) return os_fail(errno);
  const std::filesystem::path folder = f.path.parent_path();
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_fail(errno);
  auto part = PartFile::create(dir.get(), f.path.filename().native() + ".z", 0600);
  if (!part) return os_fail(part.error().error);
  auto out = OutFile::adopt(part->fd(), kPackedFileBuffer);
  if (!out) return os_fail(out.error());
  auto got = deflate_file(
      src.get(), static_cast<int>(o.deflate_level),
      [&](std::span<const std::uint8_t> piece) -> Result<void> {
        if (int err = out->write(piece.data(), piece.size())) return os_fail(err);
        return {};
      },
      [&] { return cancel.cancelled(); });
  if (!got) return fail(std::move(got.error()));
  if (int err = out->close()) return os_fail(err);
  if (auto c = part->close(); !c) return os_fail(c.error().error);
  // The path uses part->name(), which can be the hidden form rather than the file name plus ".z".
  BundlePackedFile packed{.name = std::move(f.name), .path = folder / part->name(), .crc = got->crc,
                          .size = got->size, .packed = got->packed, .mtime = f.mtime};
  // keep() runs only after both closes succeeded. Every earlier return leaves the part file with
  // PartFile.
  part->keep();
  return BundleMessage(std::move(packed));
}

std::size_t bundle_message_bytes(const BundleMessage& m) {
  // Only in-memory kinds count toward the channel's byte bound; both file kinds count 0.
  if (const auto* mem = std::get_if<BundleMemory>(&m)) return mem->data.size();
  if (const auto* p = std::get_if<BundlePacked>(&m)) return p->packed.size();
  return 0;
}

std::pair<Sender<BundleMessage>, Receiver<BundleMessage>> make_bundle_channel() {
  return make_channel<BundleMessage>(kBundleChannelMessages, kBundleChannelBytes, &bundle_message_bytes);
}

Result<BundleZipFile> open_bundle_zip(const std::filesystem::path& archive) {
  // An archive path without a folder is created in the current directory.
  const std::filesystem::path folder = archive.has_parent_path() ? archive.parent_path() : std::filesystem::path(".");
  auto refused = [&](int e) { return fail(action_error("Không tạo được", archive.string(), os_error_text(e))); };
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return refused(errno);
  auto part = PartFile::create(dir.get(), archive.filename().native() + ".part");
  if (!part) {
    // ELOOP means a link sits at the part name, and the error names that link.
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
  // What the writer met is said of the archive: the task's result is this text.
  auto archive_error = [&](Error e) {
    std::string text = fmt::format("Không ghi được {}: {}", archive.string(), e.text());
    return Error::wrap(std::move(text), std::move(e));
  };
  // The part file goes with `out` on every way out but the publish.
  auto abandon = [&](Error e) {
    rx.close();
    return fail(std::move(e));
  };
  for (;;) {
    // Blocks until a message arrives, every sender is gone, or the task is cancelled.
    auto msg = rx.recv(task.cancel);
    // Closed: every sender is gone and nothing is left; cancelled: the task
    // stopped, and the archive keeps what it has.
    if (!msg) break;
    // A message taken after the task was cancelled is dropped unadded.
    if (task.cancel.cancelled()) break;
    if (auto r = add(zip, *msg, level); !r) return abandon(archive_error(std::move(r.error())));
    ++count;
  }
  // The receiving end closes before the archive is finished, so any later send fails.
  rx.close();
  if (auto r = zip.finish(); !r) return abandon(archive_error(std::move(r.error())));
  // With no entries the archive is finished but not renamed. The part file goes with `out`, and an
  // earlier archive of that name stays.
  if (count == 0) return count;
  // Publishing gives the part file the archive's file name in the same folder.
  if (auto put = out.part.publish(archive.filename().native()); !put) {
    if (put.error().error == ELOOP) return abandon(publish_error(put.error(), archive));
    return abandon(write_error(archive, put.error().error));
  }
  return count;
}

}  // namespace brimvale
