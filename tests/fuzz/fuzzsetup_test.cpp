// The fuzz targets' own setup under a storm of timer signals, as libFuzzer's timer sends them
// (SIGALRM without SA_RESTART) but thousands of times faster: the FILES.BBS pass target's board
// is laid out and reset again and again, and comes out the same every time; the folders and files
// of the helpers every target uses are made, listed, read and removed whole.

#include "fuzz/fuzzsetup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/filesbbsboard.h"
#include "tests/support/signalstorm.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    found.insert(entry.path().filename().string());
  return found;
}

TEST(SignalStorm, InterruptsASlowCall) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  char byte;
  ssize_t got;
  int error;
  {
    testsupport::signalstorm storm(20us);
    got = ::read(ends[0], &byte, 1);  // nothing to read: only a signal ends the wait
    error = errno;
  }
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(error, EINTR);
}

TEST(FuzzSetup, TheFilesBbsBoardIsLaidOutAndResetWholeUnderAStormOfSignals) {
  testsupport::tempdir base;
  fuzzsetup::filesbbsboard board;
  unsigned long delivered = 0;
  std::set<std::string> leftbehind;
  {
    testsupport::signalstorm storm(20us);
    board.make(base.path());
    for (int i = 0; i < 200; ++i) {
      // What a fuzzed pass leaves behind, which the next reset must clear.
      fuzzsetup::writeall(board.intakedir / "FILES.BBS", "X.ZIP  left behind\r\n");
      fuzzsetup::makefolders(board.intakedir / "test" / "deep");
      fuzzsetup::writeall(board.download / "X.ZIP", std::string(100000, 'x'));
      board.reset();
    }
    delivered = storm.delivered();
  }
  EXPECT_GT(delivered, 1000u) << "the storm was no storm";

  EXPECT_EQ(names(board.intakedir), names(board.pristine));
  EXPECT_EQ(names(board.pristine),
            (std::set<std::string>{"A.EXE", "B1.ZIP", "BAR.TXT", "FOO.ZIP"}));
  for (const auto& name : names(board.pristine)) {
    EXPECT_EQ(testsupport::readfile(board.intakedir / name),
              testsupport::readfile(board.pristine / name))
        << name;
  }
  EXPECT_EQ(names(board.download), (std::set<std::string>{"B1.ZIP"}));
  EXPECT_EQ(testsupport::readfile(board.files / "FILEBASE.DAT"), board.seededdat);
  EXPECT_EQ(testsupport::readfile(board.files / "FILEBASE.B"), board.seededindex);
  EXPECT_EQ(testsupport::readfile(board.files / "FILEBASE.F"), "");
  EXPECT_EQ(names(board.files),
            (std::set<std::string>{"FILEBASE.B", "FILEBASE.DAT", "FILEBASE.F"}));
  EXPECT_GT(board.bait.size(), 22u);
  EXPECT_EQ(testsupport::readfile(board.root / "BAIT.ZIP"), board.bait);
}

TEST(FuzzSetup, TheHelpersMakeReadAndRemoveWholeUnderAStormOfSignals) {
  testsupport::tempdir base;
  const std::string big(1 << 20, 'b');
  fs::path root;
  bool wholeeverytime = true;
  std::size_t listed = 0;
  {
    testsupport::signalstorm storm(20us);
    root = fuzzsetup::makeuniquefolder(base.path(), "storm-XXXXXX");
    for (int i = 0; i < 50; ++i) {
      fuzzsetup::makefolders(root / "a" / "b" / "c");
      fuzzsetup::writeall(root / "a" / "BIG", big);
      fuzzsetup::copyfile(root / "a" / "BIG", root / "a" / "b" / "COPY");
      wholeeverytime = wholeeverytime && fuzzsetup::readall(root / "a" / "b" / "COPY") == big &&
                       fuzzsetup::filesize(root / "a" / "BIG") == big.size() &&
                       fuzzsetup::exists(root / "a" / "b" / "c");
      listed += fuzzsetup::entries(root / "a").size();
      fuzzsetup::clearfolder(root);
    }
    fuzzsetup::removeall(root);
  }
  EXPECT_TRUE(wholeeverytime);
  EXPECT_EQ(listed, 50u * 2);  // BIG and b, every time
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
