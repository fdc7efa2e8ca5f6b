// The folder lock: one holder at a time, whether the other is this process or another; it goes
// with its holder, and a program started meanwhile does not keep it.
#include "host/folderlock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/testsupport.h"

extern char** environ;

namespace {

using state = host::folderlock::state;
using testsupport::tempdir;
using testsupport::workingdirectory;

TEST(FolderLock, OneHolderAtATime) {
  tempdir dir;
  workingdirectory here(dir.path());
  std::optional<host::folderlock> first = host::folderlock::workingdirectory();
  EXPECT_EQ(first->result(), state::held);
  EXPECT_EQ(host::folderlock::workingdirectory().result(), state::heldbyanother);
  {
    tempdir other;
    workingdirectory there(other.path());
    EXPECT_EQ(host::folderlock::workingdirectory().result(), state::held)
        << "another folder is free";
  }
  first.reset();
  EXPECT_EQ(host::folderlock::workingdirectory().result(), state::held) << "gone with its holder";
  // No file appears in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FolderLock, AProgramStartedMeanwhileDoesNotKeepIt) {
  tempdir dir;
  workingdirectory here(dir.path());
  std::optional<host::folderlock> lock = host::folderlock::workingdirectory();
  ASSERT_EQ(lock->result(), state::held);
  pid_t pid = -1;
  char sleep[] = "sleep", seconds[] = "5";
  char* argv[] = {sleep, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  lock.reset();
  EXPECT_EQ(host::folderlock::workingdirectory().result(), state::held);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
