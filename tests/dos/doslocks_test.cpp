// What a board under Debian's DOSBox does with byte-range locks, measured: the DOS lock call
// (INT 21h function 5Ch) on FILEBASE.DAT is refused with error 1, invalid function, and no lock
// of any kind shows on the host while the DOS program holds the file; the other way round, a
// region that the host holds locked, as stowit does while it writes, is read and written from
// DOS as if it were free. The README's section on running beside a board rests on this; a
// DOSBox that behaves otherwise fails these tests with a message saying so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/intake/filesbbstestsupport.h"
#include "tests/support/board.h"
#include "tests/support/lockholder.h"
#include "tests/tools/ofdlock.h"

namespace {

using dostest::dossession;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;

const char* const revise =
    "\nDOSBox no longer behaves as measured: revise the README's section \"Running from cron "
    "beside a DOS board\" and these tests with it.";

// The region LOCKPROB.COM locks: the second record.
constexpr off_t regionstart = 338;
constexpr off_t regionlength = 338;

const char* const probeline = "D:\\LOCKPROB.COM C:\\TARN\\FILES\\FILEBASE.DAT E:\\ > E:\\PROBE.TXT";

// Who holds a lock on the region, as the host sees it.
struct hostview {
  short ofd = -1;        // F_OFD_GETLK: F_UNLCK when nothing is in the way of a write lock
  short posix = -1;      // classic F_GETLK, the same question
  short whole = -1;      // F_OFD_GETLK over the whole file
  bool flocked = false;  // a flock(2) lock held elsewhere
};

short lockinway(int fd, int command, off_t start, off_t length) {
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = start;
  lk.l_len = length;
  EXPECT_EQ(fcntl(fd, command, &lk), 0) << std::strerror(errno);
  return lk.l_type;
}

hostview lookfromhost(const std::filesystem::path& file) {
  hostview view;
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << file;
  if (fd < 0) return view;
  view.ofd = lockinway(fd, F_OFD_GETLK, regionstart, regionlength);
  view.posix = lockinway(fd, F_GETLK, regionstart, regionlength);
  view.whole = lockinway(fd, F_OFD_GETLK, 0, 0);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else {
    view.flocked = errno == EWOULDBLOCK;
  }
  ::close(fd);
  return view;
}

std::string twofilerecords() {
  const auto date = filesbbstest::dateof(2024, 7, 15);
  return filesbbstest::recordbytes(
             {"ONE.ZIP", 1, "CDB", "\\TARN\\DOWNLOAD\\ONE.ZIP", date, "UPLD", {"One"}}) +
         filesbbstest::recordbytes(
             {"TWO.ZIP", 2, "CDB", "\\TARN\\DOWNLOAD\\TWO.ZIP", date, "UPLD", {"Two"}});
}

// The host's look finds the locks it looks for: a second node's lock on the region, and a flock
// of the file.
TEST(DosLocks, TheHostsLookFindsALockThatIsThere) {
  board b;
  const auto dat = b.files() / "FILEBASE.DAT";
  writefile(dat, twofilerecords());
  {
    testsupport::lockholder node(dat, std::to_string(regionstart), regionlength, 30000,
                                 b.root() / "holding");
    ASSERT_TRUE(node.holding());
    auto view = lookfromhost(dat);
    EXPECT_EQ(view.ofd, F_WRLCK);
    EXPECT_EQ(view.posix, F_WRLCK);
    EXPECT_EQ(view.whole, F_WRLCK);
    EXPECT_FALSE(view.flocked);
  }
  int fd = ::open(dat.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto view = lookfromhost(dat);
  ::close(fd);
  EXPECT_TRUE(view.flocked);
  EXPECT_EQ(view.ofd, F_UNLCK);
}

TEST(DosLocks, TheDosLockCallIsRefusedAndNoLockShowsOnTheHost) {
  board b;
  const auto dat = b.files() / "FILEBASE.DAT";
  writefile(dat, twofilerecords());

  dossession dos(b.root());
  dos.start({probeline});
  bool ready = dostest::waitforfile(dos.out() / "READY", 30000);
  hostview view;
  if (ready) view = lookfromhost(dat);
  writefile(dos.out() / "GO", "");
  ASSERT_EQ(dos.wait(), 0) << dos.backgroundlog();
  ASSERT_TRUE(ready) << "LOCKPROB.COM never got as far as holding the file";

  auto report = dos.report("PROBE.TXT");
  ASSERT_EQ(report.size(), 7u) << ::testing::PrintToString(report);
  EXPECT_EQ(report[0].substr(0, 11), "open: CF=0 ") << report[0];
  EXPECT_EQ(report[1], "lock: CF=1 AX=0001") << "error 1 is \"invalid function\"" << revise;
  EXPECT_EQ(report[2], "read: CF=0 AX=0152");
  EXPECT_EQ(report[3], "write: CF=0 AX=0152");
  EXPECT_EQ(report[4], "go: seen");
  EXPECT_EQ(report[5], "unlock: CF=1 AX=0001") << revise;
  EXPECT_EQ(report[6].substr(0, 11), "close: CF=0") << report[6];

  // While the DOS program held the file, nothing on the host saw a lock.
  EXPECT_EQ(view.ofd, F_UNLCK) << "F_OFD_GETLK found a lock on bytes 338-675" << revise;
  EXPECT_EQ(view.posix, F_UNLCK) << "F_GETLK found a lock on bytes 338-675" << revise;
  EXPECT_EQ(view.whole, F_UNLCK) << "F_OFD_GETLK found a lock in FILEBASE.DAT" << revise;
  EXPECT_FALSE(view.flocked) << "flock found FILEBASE.DAT locked" << revise;
  // The bytes written back were the bytes read.
  EXPECT_EQ(readfile(dat), twofilerecords());
}

TEST(DosLocks, ARegionTheHostHoldsLockedIsReadAndWrittenFromDosUnhindered) {
  board b;
  const auto dat = b.files() / "FILEBASE.DAT";
  writefile(dat, twofilerecords());
  int fd = ::open(dat.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // As stowit holds the bytes it writes: a write lock of its own open file description.
  ASSERT_TRUE(nodetool::lockrange(fd, regionstart, regionlength, F_WRLCK, false));

  dossession dos(b.root());
  writefile(dos.out() / "GO", "");  // nothing to look at meanwhile: no wait
  auto ran = dos.run({probeline});
  ::close(fd);
  ASSERT_EQ(ran.status, 0) << ran.errors;

  // With SHARE on a DOS machine all three would fail with error 21h, lock violation.
  auto report = dos.report("PROBE.TXT");
  ASSERT_EQ(report.size(), 7u) << ::testing::PrintToString(report);
  EXPECT_EQ(report[1], "lock: CF=1 AX=0001") << revise;
  EXPECT_EQ(report[2], "read: CF=0 AX=0152")
      << "the read did not go through the host's lock" << revise;
  EXPECT_EQ(report[3], "write: CF=0 AX=0152")
      << "the write did not go through the host's lock" << revise;
  EXPECT_EQ(readfile(dat), twofilerecords());
}

}  // namespace
