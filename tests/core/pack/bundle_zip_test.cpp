/*
 * Drives write_bundle_zip through its bundle channel. A test sends in-memory bodies and temporary
 * files, drops the sender, and the writer returns how many entries it wrote. Archives are checked
 * with unzip, Python's zipfile and 7-Zip, and by comparing bytes with an archive built from plain
 * temporary files, which pack_bundle_file's output must reproduce. Cancels, a symbolic link at the
 * .part or compressed path, a full disk and a vanished temporary file must each leave no stray
 * file and close the channel.
 */
#include "core/pack/bundle_zip.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "tests/core/pack/pack_fixture.hpp"
#include "tests/support/tmpfs.hpp"

namespace brimvale {
namespace {

using namespace pack_test;

// Prints testzip's result, which is None when every entry's CRC checks out. Then it prints each
// entry's name, size and compression method, where 8 is Deflate and 0 is stored.
constexpr const char* kNames = R"(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
print(z.testzip(), [(i.filename, i.file_size, i.compress_type) for i in z.infolist()])
)";

class BundleZip : public PackTest {
 protected:
  // Every test writes at level 6 for the one shared task. The queued-cancel test fires that task's
  // cancel token.
  Result<std::uint64_t> run_writer(Receiver<BundleMessage> rx, const std::string& archive) {
    return write_bundle_zip(std::move(rx), archive, *task_, 6);
  }
  TaskList jobs_{1};
  std::shared_ptr<Task> task_ = new_task(jobs_, "down", "t", "d", 4, false);
};

TEST_F(BundleZip, MemoryAndTemporaryFileEntriesInArrivalOrderPassOutsideVerifiers) {
  ScopedTz tz("UTC");
  auto [tx, rx] = make_bundle_channel();
  const std::string temp = path("tmp-1");
  std::ofstream(temp, std::ios::binary) << random_of(200000);
  const std::string archive = path("Gói.zip");
  auto writer = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable { return run_writer(std::move(rx), archive); });
  ASSERT_EQ(tx.send(BundleMemory{"Ảnh/a.txt", text_of(5000), 1700000000}, CancelToken()), ChannelStatus::ok);
  ASSERT_EQ(tx.send(BundleMemory{"a.jpg", "", 0}, CancelToken()), ChannelStatus::ok);
  ASSERT_EQ(tx.send(BundleTempFile{"big/b.bin", temp, 1700000000}, CancelToken()), ChannelStatus::ok);
  // Dropping the sender ends the stream of messages the writer is reading.
  tx.reset();
  auto count = writer.get();
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 3u);
  // The writer consumes the temporary file, and the .part file it writes through is gone once the
  // archive is done.
  EXPECT_FALSE(fs::exists(temp));  // added, then deleted
  EXPECT_FALSE(fs::exists(archive + ".part"));
  EXPECT_EQ(run("unzip -tq " + quote(archive)).code, 0);
  auto listing = python(kNames, archive);
  // The empty .jpg is stored (0), while empty.txt in the next test is deflated (8), so the method
  // follows the name rather than the size.
  EXPECT_EQ(listing.out, "None [('Ảnh/a.txt', 5000, 8), ('a.jpg', 0, 0), ('big/b.bin', 200000, 8)]\n");
  auto seven = run(seven_zip() + " t " + quote(archive));
  EXPECT_EQ(seven.code, 0) << seven.out;
}

// Bodies in temporary files compressed by their senders (pack_bundle_file)
// make the archive the writer makes when it compresses the same files itself.
TEST_F(BundleZip, TemporaryFilesCompressedByTheirSendersGiveTheWritersOwnArchive) {
  ScopedTz tz("UTC");
  // a/big.txt is 5 MiB plus 77 bytes of text, then 300000 random bytes: 5242880 + 77 + 300000 =
  // 5542957, the size the listing expects.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"a/big.txt", text_of((5 << 20) + 77) + random_of(300000, 2)},  // past the in-memory size
      {"noise.bin", random_of(600000, 3)},                            // Deflate that does not shrink
      {"photo.jpg", random_of(100000, 4)},                            // stored: left as it is
      {"empty.txt", ""},
  };
  fs::create_directories(dir_ / "ref");
  fs::create_directories(dir_ / "tmp");
  auto archive_of = [&](const std::string& archive, auto message_of) {
    auto [tx, rx] = make_bundle_channel();
    auto writer = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable { return run_writer(std::move(rx), archive); });
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_EQ(tx.send(message_of(i), CancelToken()), ChannelStatus::ok);
    }
    tx.reset();
    auto count = writer.get();
    EXPECT_TRUE(count && *count == bodies.size());
    return read_all(archive);
  };
  auto plain = [&](const std::string& folder, std::size_t i) {
    const fs::path p = dir_ / folder / std::to_string(i);
    std::ofstream(p, std::ios::binary) << bodies[i].second;
    return BundleTempFile{bodies[i].first, p, 1700000000};
  };
  // For the reference, the writer compresses plain temporary files itself. The second run hands it
  // pack_bundle_file's output instead, and the two archives must match byte for byte.
  const std::string reference = archive_of(path("ref.zip"), [&](std::size_t i) { return BundleMessage(plain("ref", i)); });
  const std::string packed = archive_of(path("new.zip"), [&](std::size_t i) {
    auto m = pack_bundle_file(plain("tmp", i), 6, CancelToken());
    EXPECT_TRUE(m) << m.error().text();
    if (!m) return BundleMessage();
    const bool stored = bodies[i].first.ends_with(".jpg");
    // Index 2 is BundleTempFile, returned untouched for a stored .jpg. Index 3 is
    // BundlePackedFile: its path is the plain path plus .z, size is the original length and packed
    // is the compressed file's length.
    EXPECT_EQ(m->index(), stored ? 2u : 3u) << bodies[i].first;
    if (!stored) {
      const auto& p = std::get<BundlePackedFile>(*m);
      EXPECT_EQ(p.path, dir_ / "tmp" / (std::to_string(i) + ".z"));
      EXPECT_EQ(p.size, bodies[i].second.size());
      EXPECT_EQ(fs::file_size(p.path), p.packed);
      EXPECT_FALSE(fs::exists(dir_ / "tmp" / std::to_string(i)));  // the plain file went
    }
    return std::move(*m);
  });
  EXPECT_TRUE(packed == reference);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));  // every file added, then deleted
  EXPECT_EQ(run("unzip -tq " + quote(path("new.zip"))).code, 0);
  EXPECT_EQ(python(kNames, path("new.zip")).out,
            "None [('a/big.txt', 5542957, 8), ('noise.bin', 600000, 8), ('photo.jpg', 100000, 0), "
            "('empty.txt', 0, 8)]\n");

  // Level 0 stores everything: the file stays as it came.
  const BundleTempFile stays = plain("tmp", 0);
  // At level 0 nothing is compressed, so even the text file comes back as the same BundleTempFile,
  // with its file unchanged.
  auto kept = pack_bundle_file(stays, 0, CancelToken());
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->index(), 2u);
  EXPECT_EQ(std::get<BundleTempFile>(*kept).path, stays.path);
  EXPECT_EQ(fs::file_size(stays.path), bodies[0].second.size());

  // A link where the compressed file would go is neither followed nor
  // replaced: the body fails.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "tmp" / "0.z");
  // The expected text is the ELOOP error given by an open that refuses to follow a final symbolic
  // link. The link's target is never created.
  auto refused = pack_bundle_file(stays, 6, CancelToken());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "tmp" / "0.z"));
}

// The sender's compression stops at the cancel within one read, and leaves
// neither its compressed file nor the plain one.
TEST_F(BundleZip, ACancelStopsASendersCompressionWithinAPieceAndLeavesNoFile) {
  fs::create_directories(dir_ / "tmp");
  const fs::path fifo = dir_ / "tmp" / "body";
  PipeFeeder feed(fifo.string());
  CancelToken cancel;
  Result<BundleMessage> got = BundleMessage();
  // Reading from a FIFO holds pack_bundle_file between pieces, so the cancel lands mid-body at a
  // known point.
  std::thread sender([&] { got = pack_bundle_file(BundleTempFile{"big.txt", fifo, 0}, 6, cancel); });
  feed.send(8192);
  cancel.cancel();
  feed.send(8192);  // a read already waiting takes this, and sees the cancel
  sender.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Đã huỷ");
  // An empty tmp shows that both the .z output and the FIFO itself were removed.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(BundleZip, NoEntryLeavesNoArchiveAndAnEarlierFileOfThatNameAlone) {
  const std::string archive = path("old.zip");
  std::ofstream(archive) << "the user's earlier archive";
  auto [tx, rx] = make_bundle_channel();
  tx.reset();
  // No thread is needed here: the sender is already dropped, so the writer sees an empty, closed
  // stream at once.
  auto count = run_writer(std::move(rx), archive);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(read_all(archive), "the user's earlier archive");
  EXPECT_FALSE(fs::exists(archive + ".part"));
}

TEST_F(BundleZip, ACancelWithMessagesQueuedFinishesAValidArchiveWithWhatWasAdded) {
  auto [tx, rx] = make_bundle_channel();
  const std::string archive = path("c.zip");
  // The third entry's file is a pipe, so the writer waits inside it until the
  // test has cancelled the task with ten more messages queued behind it.
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // All thirteen sends succeed before the writer starts, so the channel holds at least that many
  // messages.
  ASSERT_EQ(tx.send(BundleMemory{"f0.txt", "x", 0}, CancelToken()), ChannelStatus::ok);
  ASSERT_EQ(tx.send(BundleMemory{"f1.txt", "x", 0}, CancelToken()), ChannelStatus::ok);
  ASSERT_EQ(tx.send(BundleTempFile{"f2.txt", fifo, 0}, CancelToken()), ChannelStatus::ok);
  for (int i = 3; i < 13; ++i) {
    ASSERT_EQ(tx.send(BundleMemory{fmt::format("f{}.txt", i), "x", 0}, CancelToken()), ChannelStatus::ok);
  }
  auto writer = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable { return run_writer(std::move(rx), archive); });
  // The pipe opens for writing only once the writer has it open for reading.
  int fd = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Opening a FIFO for writing with O_NONBLOCK fails until some process has it open for reading.
  // Success therefore means the writer is inside the third entry; the loop gives up after 30
  // seconds.
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(fd, 0) << "the writer never reached the third entry";
  task_->cancel.cancel();
  // The two bytes written after the cancel become f2.txt's whole body. That is why the listing
  // shows size 2, and only f0 to f2.
  ASSERT_EQ(::write(fd, "zz", 2), 2);
  ::close(fd);
  auto count = writer.get();
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(run("unzip -tq " + quote(archive)).code, 0);
  EXPECT_EQ(python(kNames, archive).out, "None [('f0.txt', 1, 8), ('f1.txt', 1, 8), ('f2.txt', 2, 8)]\n");
  // Once the writer has returned, any late send is told the channel is closed.
  EXPECT_EQ(tx.send(BundleMemory{"late", "x", 0}, CancelToken()), ChannelStatus::closed);
}

TEST_F(BundleZip, ARefusedFolderGivesTheWritersErrorAndStopsEverySend) {
  // A link where the part file would go is neither written through nor replaced.
  fs::create_symlink(dir_ / "elsewhere.zip", dir_ / "nothere.zip.part");
  auto [tx, rx] = make_bundle_channel();
  // The writer fails on the link before taking any message. Its error names both the archive and
  // the .part path.
  auto count = run_writer(std::move(rx), path("nothere.zip"));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text(),
            "Không ghi được " + path("nothere.zip") + ": " + path("nothere.zip.part") + " là liên kết");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.zip"));
  EXPECT_EQ(tx.send(BundleMemory{"a", "b", 0}, CancelToken()), ChannelStatus::closed);
}

TEST_F(BundleZip, AFullDiskIsSaidOfTheArchiveInTheUsersWords) {
  // A 64 KiB tmpfs cannot hold a 256 KiB random body that barely compresses, so the write runs out
  // of space (errno 28).
  test::TmpfsMount disk(dir_ / "disk", "size=64k");
  BRIMVALE_REQUIRE_ENV(disk.mounted(), disk.why_not());
  auto [tx, rx] = make_bundle_channel();
  const std::string archive = (disk.path() / "Gói.zip").string();
  ASSERT_EQ(tx.send(BundleMemory{"a.bin", random_of(256 << 10), 0}, CancelToken()), ChannelStatus::ok);
  tx.reset();
  auto count = run_writer(std::move(rx), archive);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text(),
            "Không ghi được " + archive + ": Ổ đĩa đã hết chỗ trống — No space left on device (os error 28)");
  // An empty mount shows the .part file was removed after the failure.
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

TEST_F(BundleZip, AVanishedTemporaryFileEndsTheWriterAndRemovesThePartFile) {
  auto [tx, rx] = make_bundle_channel();
  const std::string archive = path("v.zip");
  ASSERT_EQ(tx.send(BundleMemory{"a.txt", "a", 0}, CancelToken()), ChannelStatus::ok);
  ASSERT_EQ(tx.send(BundleTempFile{"gone.bin", path("gone"), 0}, CancelToken()), ChannelStatus::ok);
  auto count = run_writer(std::move(rx), archive);
  ASSERT_FALSE(count);
  // Only the errno part of the message is checked: ENOENT, 2, for the missing temporary file.
  EXPECT_NE(count.error().text().find("(os error 2)"), std::string::npos) << count.error().text();
  // The a.txt entry already written does not survive: neither the archive nor its .part file is
  // left.
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive + ".part"));
  EXPECT_EQ(tx.send(BundleMemory{"b", "b", 0}, CancelToken()), ChannelStatus::closed);
}

}  // namespace
}  // namespace brimvale
