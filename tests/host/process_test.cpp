// Spawning outside programs: exit statuses and signals, PATH search, working directory, standard
// input from /dev/null, discarded output and output captured to its last bytes; the signals this
// process ignores are not ignored by the program, and a console nobody reads any more is
// /dev/null to it.
#include "host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "host/fileops.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::readfile;
using testsupport::tempdir;
using testsupport::workingdirectory;

TEST(SpawnAndWait, Statuses) {
  EXPECT_EQ(host::spawnandwait({"true"}), 0);
  EXPECT_EQ(host::spawnandwait({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(host::spawnandwait({"sh", "-c", "kill -TERM $$"}), 128 + 15);
  EXPECT_EQ(host::spawnandwait({"/nonexistent/program"}).error(), ENOENT);
  EXPECT_FALSE(host::spawnandwait({"no-such-program-anywhere"}));
  EXPECT_FALSE(host::spawnandwait({}));
}

TEST(SpawnAndWait, ArgumentsAreNotInterpreted) {
  tempdir dir;
  workingdirectory here(dir.path());
  // Passed as one argument each: no shell splits, expands or chains them.
  ASSERT_EQ(host::spawnandwait(
                {"sh", "-c", "printf '%s|' \"$@\" > args.txt", "sh", "a b", "*", "x;y", "$HOME"}),
            0);
  EXPECT_EQ(readfile(dir / "args.txt"), "a b|*|x;y|$HOME|");
}

TEST(SpawnAndWait, SearchPathOff) {
  EXPECT_FALSE(host::spawnandwait(
      {"true"}, {.workingdirectory = "", .discardoutput = false, .searchpath = false}));
  EXPECT_EQ(
      host::spawnandwait({"/bin/sh", "-c", "exit 3"},
                         {.workingdirectory = "", .discardoutput = false, .searchpath = false}),
      3);
}

TEST(SpawnAndWait, CapturedOutputHoldsBothStreamsInOrderAndTheirLastBytes) {
  host::outputtail said;
  host::spawnoptions captured;
  captured.capture = &said;
  EXPECT_EQ(
      host::spawnandwait({"sh", "-c", "echo out; echo err >&2; echo again; exit 5"}, captured), 5);
  EXPECT_EQ(said.text(), "out\nerr\nagain\n");

  // More than is kept: only the end stays, and the program is not held up by a full pipe.
  host::outputtail tail;
  captured.capture = &tail;
  EXPECT_EQ(host::spawnandwait({"sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x; echo END"},
                               captured),
            0);
  EXPECT_EQ(tail.text(), std::string(host::outputtail::kept - 4, 'x') + "END\n");

  // Discarded output is discarded, capture or not; a program that cannot start says nothing.
  host::outputtail none;
  captured.capture = &none;
  captured.discardoutput = true;
  EXPECT_EQ(host::spawnandwait({"sh", "-c", "echo out"}, captured), 0);
  captured.discardoutput = false;
  EXPECT_FALSE(host::spawnandwait({"no-such-program-anywhere"}, captured));
  EXPECT_EQ(none.text(), "");
}

TEST(SpawnAndWait, DescriptorsAndWorkingDirectory) {
  tempdir dir;
  std::filesystem::create_directory(dir / "sub");
  workingdirectory here(dir.path());
  // The test runs in the shell itself, so /proc/self is the spawned program.
  const std::string script =
      "r=''; for n in 0 1 2; do if [ /proc/self/fd/$n -ef /dev/null ]; then r=\"${r}null \"; "
      "elif [ /proc/self/fd/$n -ef /proc/$PPID/fd/$n ]; then r=\"${r}kept \"; "
      "else r=\"${r}other \"; fi; done; printf '%s\\n' \"$r\" > \"$0\"; pwd -P >> \"$0\"";
  std::string log = (dir / "fds.txt").string();

  ASSERT_EQ(host::spawnandwait({"sh", "-c", script, log},
                               {.workingdirectory = (dir / "sub").string(), .discardoutput = true}),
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

  EXPECT_FALSE(host::spawnandwait({"true"}, {.workingdirectory = (dir / "missing").string()}));
}

int exitstatus(int status) { return status; }
int exitstatus(const host::result<int>& status) { return status.value_or(-1); }

// Runs body in a child process whose standard output is a pipe with no reader left, SIGPIPE
// ignored as stowit ignores it; returns the child's exit status.
template <class F>
int withclosedconsole(F body) {
  pid_t child = ::fork();
  if (child == 0) {
    int console[2];
    if (::pipe(console) != 0) _exit(100);
    ::close(console[0]);
    ::dup2(console[1], 1);
    ::close(console[1]);
    host::ignorebrokenpipes();
    _exit(exitstatus(body()));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SpawnAndWait, TheProgramHasTheDefaultSignalsAndNoClosedConsole) {
  // Ignored here, not in the program: a broken pipe ends it as it would anywhere, and so does
  // SIGIO, which the writer probe has this process ignore.
  EXPECT_EQ(withclosedconsole([] {
              return host::spawnandwait({"sh", "-c", "kill -PIPE $$; exit 3"});
            }),
            128 + SIGPIPE);
  EXPECT_EQ(withclosedconsole([] {
              std::signal(SIGIO, SIG_IGN);
              return host::spawnandwait({"sh", "-c", "kill -IO $$; exit 3"});
            }),
            128 + SIGIO);
  // A console whose reader has gone: the program writes to /dev/null and finishes its work.
  EXPECT_EQ(withclosedconsole([] {
              return host::spawnandwait({"sh", "-c",
                                         "i=0; while [ $i -lt 100 ]; do echo line $i; "
                                         "i=$((i+1)); done; exit 3"});
            }),
            3);
  // This process's own writes fail, and it goes on.
  EXPECT_EQ(withclosedconsole([] {
              bool failed = ::write(1, "x", 1) < 0 && errno == EPIPE;
              return failed ? 4 : 5;
            }),
            4);
}

}  // namespace
