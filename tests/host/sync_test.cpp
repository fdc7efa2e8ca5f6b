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

  host::status none = host::syncdata(host::file());
  EXPECT_FALSE(none);
  EXPECT_EQ(none.error(), EBADF);
  host::status missing = host::syncfolder((dir / "MISSING").string());
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  host::status file = host::syncfolder((dir / "DATA").string());
  EXPECT_FALSE(file);
  EXPECT_EQ(file.error(), ENOTDIR);
}

TEST(Sync, TwoSyncsRunAtOnceAndEachFailureTells) {
  // The first waits for the second to have started: run one after the other, it would give up.
  std::atomic<bool> started{false};
  auto waitforsecond = [&]() -> host::status {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!started) return host::failure{ETIMEDOUT};
    return {};
  };
  EXPECT_TRUE(host::synctogether(waitforsecond, [&] {
    started = true;
    return host::status();
  }));

  auto fails = [](int error) { return [error] { return host::status(host::failure{error}); }; };
  auto succeeds = [] { return host::status(); };
  host::status first = host::synctogether(fails(EIO), succeeds);
  EXPECT_FALSE(first);
  EXPECT_EQ(first.error(), EIO);
  host::status second = host::synctogether(succeeds, fails(EROFS));
  EXPECT_FALSE(second);
  EXPECT_EQ(second.error(), EROFS);
  host::status both = host::synctogether(fails(EIO), fails(EINVAL));
  EXPECT_FALSE(both);
  EXPECT_EQ(both.error(), EIO) << "the first one's, when both fail";

  // A sync handed to the helper may itself sync two: those then run one after the other.
  std::atomic<int> ran{0};
  auto count = [&] {
    ++ran;
    return host::status();
  };
  EXPECT_TRUE(host::synctogether(count, [&] { return host::synctogether(count, count); }));
  EXPECT_EQ(ran, 3);
}

}  // namespace
