// Spawning outside programs: exit statuses and signals, PATH search, working directory, standard
// input from /dev/null and discarded output.
#include "host/process.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/fileops.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::readfile;
using testsupport::tempdir;
using testsupport::workingdirectory;

TEST(spawnandwait, statuses) {
  EXPECT_EQ(host::spawnandwait({"true"}), 0);
  EXPECT_EQ(host::spawnandwait({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(host::spawnandwait({"sh", "-c", "kill -TERM $$"}), 128 + 15);
  EXPECT_EQ(host::spawnandwait({"/nonexistent/program"}), -1);
  EXPECT_EQ(host::spawnandwait({"no-such-program-anywhere"}), -1);
  EXPECT_EQ(host::spawnandwait({}), -1);
}

TEST(spawnandwait, argumentsarenotinterpreted) {
  tempdir dir;
  workingdirectory here(dir.path());
  // Passed as one argument each: no shell splits, expands or chains them.
  ASSERT_EQ(host::spawnandwait({"sh", "-c", "printf '%s|' \"$@\" > args.txt", "sh", "a b", "*", "x;y", "$HOME"}),
            0);
  EXPECT_EQ(readfile(dir / "args.txt"), "a b|*|x;y|$HOME|");
}

TEST(spawnandwait, searchpathoff) {
  EXPECT_EQ(host::spawnandwait({"true"}, {.workingdirectory = "", .discardoutput = false, .searchpath = false}),
            -1);
  EXPECT_EQ(host::spawnandwait({"/bin/sh", "-c", "exit 3"},
                               {.workingdirectory = "", .discardoutput = false, .searchpath = false}),
            3);
}

TEST(spawnandwait, descriptorsandworkingdirectory) {
  tempdir dir;
  std::filesystem::create_directory(dir / "sub");
  workingdirectory here(dir.path());
  // The test runs in the shell itself, so /proc/self is the spawned program.
  const std::string script =
      "r=''; for n in 0 1 2; do if [ /proc/self/fd/$n -ef /dev/null ]; then r=\"${r}null \"; "
      "elif [ /proc/self/fd/$n -ef /proc/$PPID/fd/$n ]; then r=\"${r}kept \"; "
      "else r=\"${r}other \"; fi; done; printf '%s\\n' \"$r\" > \"$0\"; pwd -P >> \"$0\"";
  std::string log = (dir / "fds.txt").string();

  ASSERT_EQ(host::spawnandwait({"sh", "-c", script, log}, {.workingdirectory = (dir / "sub").string(),
                                                          .discardoutput = true}),
            0);
  std::string seen = readfile(log);
  EXPECT_EQ(seen, "null null null \n" + std::filesystem::canonical(dir / "sub").string() + "\n");

  std::filesystem::remove(log);
  ASSERT_EQ(host::spawnandwait({"sh", "-c", script, log}), 0);
  seen = readfile(log);
  // Input never waits on the console; output is kept.
  // Kept output is this process's own, which may itself be /dev/null.
  std::string expected = "null ";
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  for (int own : {1, 2}) {
    struct stat st {};
    bool isnull = ::fstat(own, &st) == 0 && st.st_dev == null.st_dev && st.st_ino == null.st_ino;
    expected += isnull ? "null " : "kept ";
  }
  EXPECT_EQ(seen, expected + "\n" + std::filesystem::canonical(dir.path()).string() + "\n");

  EXPECT_EQ(host::spawnandwait({"true"}, {.workingdirectory = (dir / "missing").string()}), -1);
}

}  // namespace
