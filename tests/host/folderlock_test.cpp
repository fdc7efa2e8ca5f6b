// The folder lock: one holder at a time, whether the other is this process or another; it goes
// with its holder, and a program started meanwhile does not keep it.
#include "host/folderlock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "tests/support/testsupport.h"

extern char** environ;

namespace {

using testsupport::tempdir;
using testsupport::workingdirectory;

// The working directory's lock, kept for as long as the optional holds it.
std::optional<host::folderlock> take() {
  host::result<host::folderlock> got = host::folderlock::workingdirectory();
  if (!got) return std::nullopt;
  return std::move(*got);
}

TEST(FolderLock, OneHolderAtATime) {
  tempdir dir;
  workingdirectory here(dir.path());
  std::optional<host::folderlock> first = take();
  EXPECT_TRUE(first);
  EXPECT_EQ(host::folderlock::workingdirectory().error(), EWOULDBLOCK) << "held by another";
  {
    tempdir other;
    workingdirectory there(other.path());
    EXPECT_TRUE(host::folderlock::workingdirectory()) << "another folder is free";
  }
  first.reset();
  EXPECT_TRUE(host::folderlock::workingdirectory()) << "gone with its holder";
  // No file appears in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FolderLock, AProgramStartedMeanwhileDoesNotKeepIt) {
  tempdir dir;
  workingdirectory here(dir.path());
  std::optional<host::folderlock> lock = take();
  ASSERT_TRUE(lock);
  pid_t pid = -1;
  char sleep[] = "sleep", seconds[] = "5";
  char* argv[] = {sleep, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  lock.reset();
  EXPECT_TRUE(host::folderlock::workingdirectory());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
