// File handles: opening modes, full transfers, DOS time stamps, and byte-range locks that other
// handles and other processes see, as DOS file sharing has them.
#include "host/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <string>

#include "host/fileops.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::readfile;
using testsupport::scopedenv;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

std::span<const std::byte> bytes(const std::string& text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

class FileTest : public ::testing::Test {
 protected:
  tempdir dir;
  workingdirectory here{dir.path()};
};

TEST_F(FileTest, OpenModes) {
  EXPECT_FALSE(host::opensharedrw("MISSING.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "MISSING.DAT"));
  EXPECT_FALSE(host::openreadonly("MISSING.DAT"));

  writefile(dir / "filebase.dat", "keep");
  auto rw = host::opensharedrw("FILEBASE.DAT");
  ASSERT_TRUE(rw);
  EXPECT_EQ(host::filelength(*rw), 4u);  // not truncated

  auto created = host::opensharedrwcreate("FILEBASE.A");
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "FILEBASE.A"));
  EXPECT_EQ(host::filelength(*created), 0u);

  // A folder named like a file is not the file.
  std::filesystem::create_directory(dir / "DIR.ZIP");
  EXPECT_FALSE(host::openreadonly("DIR.ZIP"));
  EXPECT_FALSE(host::opensharedrw("DIR.ZIP"));

  // The descriptor is not inherited by programs the run starts.
  EXPECT_TRUE(::fcntl(rw->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileTest, HandleMovesAndCloses) {
  writefile(dir / "A", "x");
  auto opened = host::openreadonly("A");
  ASSERT_TRUE(opened);
  int fd = opened->fd();
  host::file moved = std::move(*opened);
  EXPECT_FALSE(opened->isopen());
  EXPECT_EQ(moved.fd(), fd);
  host::file other;
  other = std::move(moved);
  EXPECT_EQ(other.fd(), fd);
  other.close();
  EXPECT_FALSE(other.isopen());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // really closed
}

TEST_F(FileTest, ReadAndWriteAtOffsets) {
  auto f = host::opensharedrwcreate("DATA");
  ASSERT_TRUE(f);
  std::string big(200000, 'a');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(host::writeat(*f, 0, bytes(big)));
  ASSERT_TRUE(host::writeat(*f, 10, bytes("XYZ")));
  big.replace(10, 3, "XYZ");
  EXPECT_EQ(readfile(dir / "DATA"), big);

  std::string back(big.size() + 100, '\0');
  auto got = host::readat(*f, 0, std::as_writable_bytes(std::span<char>(back)));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big.size());  // short only at the end
  EXPECT_EQ(back.substr(0, *got), big);

  std::array<char, 4> tail{};
  got = host::readat(*f, big.size() - 2, std::as_writable_bytes(std::span<char>(tail)));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 2u);
  got = host::readat(*f, big.size() + 5, std::as_writable_bytes(std::span<char>(tail)));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);

  EXPECT_TRUE(host::truncateto(*f, 5));
  EXPECT_EQ(host::filelength(*f), 5u);

  auto readonly = host::openreadonly("DATA");
  ASSERT_TRUE(readonly);
  EXPECT_FALSE(host::writeat(*readonly, 0, bytes("no")));
  EXPECT_FALSE(host::readat(host::file(), 0, std::as_writable_bytes(std::span<char>(tail))));
}

TEST_F(FileTest, DosStampFromLocalModificationTime) {
  scopedenv tz("TZ", "UTC");
  ::tzset();
  struct testcase {
    std::time_t when;
    std::uint16_t date;
    std::uint16_t time;
  };
  const testcase cases[] = {
      // 2024-03-15 13:45:31 UTC: seconds are kept in two-second steps.
      {1710510331, (44 << 9) | (3 << 5) | 15, (13 << 11) | (45 << 5) | 15},
      // 1980-01-01 00:00:00, the first DOS date.
      {315532800, (1 << 5) | 1, 0},
      // Before 1980 clamps to 1980-01-01.
      {0, (1 << 5) | 1, 0},
      // 2107-12-31 23:59:59 is the last; later ones clamp to it.
      {4354819199, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {4354819200 + 86400 * 400, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  writefile(dir / "STAMPED", "x");
  for (const auto& c : cases) {
    struct timespec times[2] = {{c.when, 0}, {c.when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "STAMPED", times, 0), 0);
    auto f = host::openreadonly("STAMPED");
    ASSERT_TRUE(f);
    auto stamp = host::filestamp(*f);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->date, c.date) << c.when;
    EXPECT_EQ(stamp->time, c.time) << c.when;
  }
  {
    // Local time, not UTC: one hour east moves the hour.
    scopedenv east("TZ", "UTC-1");
    ::tzset();
    auto f = host::openreadonly("STAMPED");
    struct timespec times[2] = {{1710510331, 0}, {1710510331, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "STAMPED", times, 0), 0);
    EXPECT_EQ(host::filestamp(*f)->time, (14 << 11) | (45 << 5) | 15);
  }
  ::tzset();
}

// Tries a lock on the same file from a child process; true when the child got it.
bool childcanlock(const char* name, std::uint64_t offset, std::uint64_t length) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto f = host::opensharedrw(name);
    ::_exit(f && host::lockregion(*f, offset, length) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileTest, LocksAreSeenByOtherProcesses) {
  writefile(dir / "FILEBASE.DAT", std::string(1000, '\0'));
  auto holder = host::opensharedrw("FILEBASE.DAT");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(host::lockregion(*holder, 338, 338));

  EXPECT_FALSE(childcanlock("FILEBASE.DAT", 338, 338));
  EXPECT_FALSE(childcanlock("FILEBASE.DAT", 675, 1));  // last byte of the range
  EXPECT_FALSE(childcanlock("FILEBASE.DAT", 0, 339));  // first byte of the range
  EXPECT_TRUE(childcanlock("FILEBASE.DAT", 0, 338));   // exactly the bytes given, no more
  EXPECT_TRUE(childcanlock("FILEBASE.DAT", 676, 1));
  EXPECT_TRUE(childcanlock("FILEBASE.DAT", 2000, 10));  // past the end of the file

  // Closing another descriptor of the file keeps the lock (classic POSIX locks would vanish).
  host::openreadonly("FILEBASE.DAT")->close();
  EXPECT_FALSE(childcanlock("FILEBASE.DAT", 338, 338));

  ASSERT_TRUE(host::unlockregion(*holder, 338, 338));
  EXPECT_TRUE(childcanlock("FILEBASE.DAT", 338, 338));
}

TEST_F(FileTest, LocksBelongToTheHandle) {
  writefile(dir / "FILEBASE.T", std::string(100, '\0'));
  auto first = host::opensharedrw("FILEBASE.T");
  auto second = host::opensharedrw("FILEBASE.T");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(host::lockregion(*first, 26, 26));
  EXPECT_FALSE(host::lockregion(*second, 26, 26));  // refused at once, not waited for
  EXPECT_FALSE(host::lockregion(*second, 40, 100));
  EXPECT_TRUE(host::lockregion(*second, 52, 26));
  EXPECT_TRUE(host::unlockregion(*first, 26, 26));
  EXPECT_TRUE(host::lockregion(*second, 26, 26));

  // Closing a handle drops its locks.
  second->close();
  EXPECT_TRUE(host::lockregion(*first, 26, 52));
  EXPECT_FALSE(host::lockregion(host::file(), 0, 1));
}

}  // namespace
