// Making writes durable: a file's data, a folder's names, and two syncs at once, the second on a
// helper thread while the first runs, each answering for itself.
#include "host/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/testsupport.h"

namespace {

using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

TEST(Sync, FilesAndFoldersSyncAndWhatIsNoneSaysWhy) {
  tempdir dir;
  workingdirectory here{dir.path()};
  writefile(dir / "DATA", "bytes");
  auto f = host::openreadonly("DATA");
  ASSERT_TRUE(f);
  EXPECT_TRUE(host::syncdata(*f)) << "a read-only handle syncs the file as well";
  EXPECT_TRUE(host::syncfolder(dir.path().string()));
  EXPECT_TRUE(host::syncfolder("")) << "the working directory";

  errno = 0;
  EXPECT_FALSE(host::syncdata(host::file()));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(host::syncfolder((dir / "MISSING").string()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(host::syncfolder((dir / "DATA").string()));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(Sync, TwoSyncsRunAtOnceAndEachFailureTells) {
  // The first waits for the second to have started: run one after the other, it would give up.
  std::atomic<bool> started{false};
  auto waitforsecond = [&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return started.load();
  };
  EXPECT_TRUE(host::synctogether(waitforsecond, [&] {
    started = true;
    return true;
  }));

  auto fails = [](int error) {
    return [error] {
      errno = error;
      return false;
    };
  };
  auto succeeds = [] { return true; };
  EXPECT_FALSE(host::synctogether(fails(EIO), succeeds));
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(host::synctogether(succeeds, fails(EROFS)));
  EXPECT_EQ(errno, EROFS);
  EXPECT_FALSE(host::synctogether(fails(EIO), fails(EINVAL)));
  EXPECT_EQ(errno, EIO) << "the first one's, when both fail";

  // A sync handed to the helper may itself sync two: those then run one after the other.
  std::atomic<int> ran{0};
  auto count = [&] {
    ++ran;
    return true;
  };
  EXPECT_TRUE(host::synctogether(count, [&] { return host::synctogether(count, count); }));
  EXPECT_EQ(ran, 3);
}

}  // namespace
