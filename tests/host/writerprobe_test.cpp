// The writer probe: a file that some descriptor holds open for writing is being written, one that
// nobody writes is not; the probe asks of the file held open, never of its name, so nothing put
// at the name since is opened; where the host refuses the lease the answer is unknown. A writer
// that opens the file while the lease is held does not end the prober. A file on which another
// process holds a write lease (a file server writing it for a client under an oplock) cannot be
// opened as a plain file at all, and the open does not wait for the holder to let go.
#include "host/writerprobe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/plainfile.h"
#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using host::writerstate;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

writerstate probe(const char* name) {
  auto held = host::openplain(name);
  EXPECT_TRUE(held.has_value()) << name;
  return held ? host::probewriters(held->handle) : writerstate::unknown;
}

TEST(WriterProbe, AWriterByAnyDescriptorIsSeen) {
  tempdir dir;
  workingdirectory here(dir.path());
  writefile("TOOL.ZIP", "PK");
  EXPECT_EQ(probe("TOOL.ZIP"), writerstate::none);

  // A reader is no writer.
  int reader = ::open("TOOL.ZIP", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(probe("TOOL.ZIP"), writerstate::none);

  // A writer in another process, and one of this process's own.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open("TOOL.ZIP", O_WRONLY | O_APPEND);
    char c = fd >= 0 ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(probe("TOOL.ZIP"), writerstate::writing);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  EXPECT_EQ(probe("TOOL.ZIP"), writerstate::none) << "the writer has gone";

  int writer = ::open("TOOL.ZIP", O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(probe("TOOL.ZIP"), writerstate::writing);
  ::close(writer);
  ::close(reader);
  EXPECT_EQ(probe("TOOL.ZIP"), writerstate::none);
}

TEST(WriterProbe, TheFileHeldIsAskedAboutNeverItsName) {
  tempdir dir;
  workingdirectory here(dir.path());
  writefile("TOOL.ZIP", "first");
  auto held = host::openplain("TOOL.ZIP");
  ASSERT_TRUE(held.has_value());
  // Another file under the name, with a writer of its own: not the file held.
  writefile("NEW.ZIP", "second");
  fs::rename("NEW.ZIP", "TOOL.ZIP");
  int writer = ::open("TOOL.ZIP", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(host::probewriters(held->handle), writerstate::none);
  ::close(writer);
  // A FIFO at the name is never opened, so nothing waits on it.
  fs::remove("TOOL.ZIP");
  ASSERT_EQ(::mkfifo("TOOL.ZIP", 0644), 0);
  EXPECT_EQ(host::probewriters(held->handle), writerstate::none);
}

TEST(WriterProbe, AWriteLeaseHolderRefusesThePlainOpenAtOnce) {
  tempdir dir;
  // The open is refused while the lease is held, and breaks it: that refusal is the answer.
  testsupport::leasewriter node(dir / "UP.BIN", 4096, 300, dir / "ready");
  ASSERT_TRUE(node.writing());
  auto held = host::openplain((dir / "UP.BIN").string());
  ASSERT_FALSE(held.has_value());
  EXPECT_TRUE(held.error() == EWOULDBLOCK || held.error() == EAGAIN) << held.error();
  EXPECT_EQ(node.wait(), 0) << "the open did not break the lease";
}

TEST(WriterProbe, UnknownWhereTheLeaseIsNotPermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to probe as another user";
  tempdir dir;
  writefile(dir / "TOOL.ZIP", "PK");
  fs::permissions(dir.path(), fs::perms::all);
  const std::string path = (dir / "TOOL.ZIP").string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Neither the owner nor holding CAP_LEASE: the host refuses the lease.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    auto held = host::openplain(path);
    if (!held) _exit(11);
    _exit(static_cast<int>(host::probewriters(held->handle)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(writerstate::unknown));
}

TEST(WriterProbe, AWriterOpeningDuringTheLeaseDoesNotEndTheProber) {
  tempdir dir;
  const std::string path = (dir / "TOOL.ZIP").string();
  writefile(path, "PK");
  pid_t opener = ::fork();
  ASSERT_GE(opener, 0);
  if (opener == 0) {
    for (;;) {
      int fd = ::open(path.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    }
  }
  // The prober in a process of its own, so that a signal ends it and not the test.
  pid_t prober = ::fork();
  ASSERT_GE(prober, 0);
  if (prober == 0) {
    auto held = host::openplain(path);
    if (!held) _exit(11);
    for (int i = 0; i < 20000; ++i) host::probewriters(held->handle);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(prober, &status, 0), prober);
  ::kill(opener, SIGKILL);
  ::waitpid(opener, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the prober ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace
