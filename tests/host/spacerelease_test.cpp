// Removal that leaves the freeing of a file's storage to a background thread: the name is gone
// when the call returns, and nothing of a removed file is still held once awaitreleases returns.
#include "host/spacerelease.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dosshell/dosshell.h"
#include "host/fileops.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

// Descriptors of this process that still hold a removed file from folder.
std::vector<std::string> heldremovedfiles(const fs::path& folder) {
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec) continue;
    std::string text = target.string();
    if (text.rfind(folder.string(), 0) == 0 && text.find(" (deleted)") != std::string::npos) {
      held.push_back(text);
    }
  }
  return held;
}

TEST(SpaceRelease, NamesGoAtOnceAndNothingIsHeldAfterwards) {
  tempdir dir;
  host::awaitreleases();
  std::size_t before =
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  // More files than are ever held at once, so removals also close on the caller's side.
  for (int i = 0; i < 150; ++i) {
    fs::path file = dir / ("F" + std::to_string(i) + ".ZIP");
    writefile(file, std::string(5000, 'x'));
    ASSERT_TRUE(host::removereleasinglater(file.string())) << file;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the name outlived its removal: " << file;
  }
  host::awaitreleases();
  EXPECT_TRUE(heldremovedfiles(dir.path()).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()),
            before);
  EXPECT_FALSE(host::awaitreleases()) << "nothing was left to wait for";
  // Space just given back is still worth a second try of a copy that found the disk full; a
  // second later it is not.
  EXPECT_TRUE(host::releasedrecently());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(host::releasedrecently());
}

TEST(SpaceRelease, RefusalsAndEntriesThatAreNotPlainFiles) {
  tempdir dir;
  host::status missing = host::removereleasinglater((dir / "MISSING.ZIP").string());
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);

  // A link is removed as a link: what it points to stays.
  writefile(dir / "TARGET.ZIP", "kept");
  fs::create_symlink(dir / "TARGET.ZIP", dir / "LINK.ZIP");
  EXPECT_TRUE(host::removereleasinglater((dir / "LINK.ZIP").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "LINK.ZIP")));
  EXPECT_EQ(readfile(dir / "TARGET.ZIP"), "kept");

  // A FIFO without a writer: removing it must not wait for one.
  ASSERT_EQ(::mkfifo((dir / "PIPE.ZIP").c_str(), 0600), 0);
  EXPECT_TRUE(host::removereleasinglater((dir / "PIPE.ZIP").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "PIPE.ZIP")));

  // A file this process may not read is still removed.
  writefile(dir / "LOCKED.ZIP", "no read permission");
  fs::permissions(dir / "LOCKED.ZIP", fs::perms::none);
  EXPECT_TRUE(host::removereleasinglater((dir / "LOCKED.ZIP").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "LOCKED.ZIP")));
  host::awaitreleases();
  EXPECT_TRUE(heldremovedfiles(dir.path()).empty());
}

TEST(SpaceRelease, RemoveFileAndEraseUseTheDeferredRelease) {
  tempdir dir;
  workingdirectory here(dir.path());
  writefile(dir / "TK1.TIC", "ticket");
  // The DOS name is matched without regard to case, as before.
  EXPECT_TRUE(host::removefile("tk1.tic"));
  EXPECT_FALSE(fs::exists(dir / "TK1.TIC"));
  fs::create_directory(dir / "FOLDER");
  EXPECT_FALSE(host::removefile("FOLDER"));
  EXPECT_TRUE(fs::is_directory(dir / "FOLDER"));
  host::awaitreleases();
  EXPECT_TRUE(heldremovedfiles(dir.path()).empty());
}

}  // namespace

namespace {

// A descriptor whose close takes about a second: a connected socket with unsent data and a
// lingering close, to a peer that never reads. Handed to the background closer first, it keeps
// what is queued behind it unreleased for that long.
struct slowclose {
  int listener = -1, peer = -1, client = -1;
  slowclose() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
    peer = ::accept(listener, nullptr, nullptr);
    ::fcntl(client, F_SETFL, O_NONBLOCK);
    std::string chunk(65536, 'x');
    while (::write(client, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(client, F_SETFL, 0);
    linger wait{1, 1};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
  }
  ~slowclose() {
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
  }
  bool ready() const { return peer >= 0; }
};

TEST(SpaceRelease, ACopyThatFindsTheDiskFullWaitsForSpaceBeingReleased) {
  tempdir dir;
  fs::path disk = dir / "disk";
  fs::create_directory(disk);
  testsupport::smallmount small(disk, "512k");
  if (!small.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root; case not run";
  fs::create_directories(disk / "intake");
  fs::create_directories(disk / "tarn" / "download");
  testsupport::scopedenv dosroot("DOSROOT", disk.string());
  testsupport::scopedenv nodrivec("DOSDRIVE_C", std::nullopt);
  workingdirectory here(disk / "intake");
  std::string big(200 * 1024, 'b');
  writefile(disk / "intake" / "BIG.ZIP", big);
  // The rest of the disk is a file already removed whose space is still held.
  fs::path filler = disk / "intake" / "FILLER.ZIP";
  {
    struct statvfs space {};
    ASSERT_EQ(::statvfs(disk.c_str(), &space), 0);
    writefile(filler, std::string(space.f_bavail * space.f_frsize - 16 * 1024, 'f'));
  }
  int held = ::open(filler.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  slowclose first;
  ASSERT_TRUE(first.ready());
  host::releaselater(first.client);
  host::releaselater(held);
  struct statvfs space {};
  ASSERT_EQ(::statvfs(disk.c_str(), &space), 0);
  ASSERT_LT(space.f_bavail * space.f_frsize, big.size())
      << "the copy must not fit before the release";

  EXPECT_EQ(dosshell::execute("copy BIG.ZIP \\TARN\\DOWNLOAD >NUL"), 0);

  EXPECT_EQ(readfile(disk / "tarn" / "download" / "BIG.ZIP"), big);
  EXPECT_EQ(readfile(disk / "intake" / "BIG.ZIP"), big);
}

}  // namespace
