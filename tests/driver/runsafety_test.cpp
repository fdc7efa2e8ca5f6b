// What a run does about its surroundings: while another run holds the intake folder it leaves
// that run its request to go again, prints one line and touches nothing else (where it cannot
// leave the request, nothing at all), though a run in another intake folder on the same file
// base goes ahead; and a console that goes away halfway stops nothing, the archivers' work
// included.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "host/folderlock.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;

std::string ticketfor(const std::string& name) {
  return tickettest::ticketbytes("SDSUTIL", name, "Handy tool");
}

// The lock another run would hold, taken by this process on a folder.
std::optional<host::folderlock> lockfolder(const fs::path& folder) {
  testsupport::workingdirectory there(folder);
  host::folderlock lock = host::folderlock::workingdirectory();
  EXPECT_EQ(lock.result(), host::folderlock::state::held);
  if (lock.result() != host::folderlock::state::held) return std::nullopt;
  return lock;
}

TEST(RunSafety, ASecondRunInAFolderLeavesItsRequestAndTouchesNothingElse) {
  board b;
  const std::string list = "FOO.ZIP  A tool\r\n";
  b.put("FILES.BBS", list);
  loadtest::makezip(b.intake() / "FOO.ZIP", "FOO.TXT", "foo");
  b.put("TK0001.TIC", ticketfor("BAR.ZIP"));
  loadtest::makezip(b.intake() / "BAR.ZIP", "BAR.TXT", "bar");
  const fs::path other = b.root() / "in2";
  fs::create_directories(other);
  writefile(other / "FILES.BBS", "BAZ.ZIP  Another folder\r\n");
  loadtest::makezip(other / "BAZ.ZIP", "BAZ.TXT", "baz");

  std::optional<host::folderlock> held = lockfolder(b.intake());
  auto second = b.stowit();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.output, "\nAnother run is working in this folder: asked it to look again\n");
  EXPECT_FALSE(fs::exists(b.root() / "commands.log")) << "a command was run";
  EXPECT_TRUE(fs::is_directory(b.intake() / ".stowit-again"));
  EXPECT_TRUE(fs::is_empty(b.intake() / ".stowit-again"));
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list);
  EXPECT_TRUE(fs::exists(b.intake() / "TK0001.TIC"));
  EXPECT_TRUE(fs::exists(b.intake() / "FOO.ZIP"));
  EXPECT_TRUE(fs::exists(b.intake() / "BAR.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "test"));
  EXPECT_EQ(b.filebasedat(), "");
  // A wrong option is answered all the same: it touches nothing either.
  EXPECT_EQ(b.stowit({"-x"}).output,
            "\nHelp: USAGE\nstowit -uuploadpath -ftarnfilespath -bfiles.bbspath -tnewdir -ssource");

  // Another intake folder on the same file base is not held up.
  auto elsewhere = testsupport::run({testsupport::executable("stowit").string()}, other,
                                    loadtest::stowitenv(b.root()));
  EXPECT_EQ(elsewhere.status, 0);
  EXPECT_EQ(readfile(other / "FILES.BBS"), "!AZ.ZIP  Another folder\r\n");
  EXPECT_EQ(b.filebasedat().size(), 338u);

  held.reset();
  auto next = b.stowit();
  EXPECT_EQ(next.output.find("Another run"), std::string::npos) << next.output;
  EXPECT_FALSE(fs::exists(b.intake() / ".stowit-again")) << "the next run takes the request";
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!" + list.substr(1));
  EXPECT_FALSE(fs::exists(b.intake() / "TK0001.TIC"));
  EXPECT_EQ(b.filebasedat().size(), 3 * 338u);
  EXPECT_EQ(b.checkfilebase().status, 0);
}

TEST(RunSafety, ASecondRunThatCannotLeaveItsRequestDoesNothing) {
  // An intake folder that cannot be written to: read-only by its mode, or, for root, whom no
  // mode stops, a read-only mount.
  board b;
  std::optional<testsupport::smallmount> readonly;
  const std::string list = "FOO.ZIP  A tool\r\n";
  if (::geteuid() == 0) {
    readonly.emplace(b.intake(), "1m");
    if (!readonly->mounted()) GTEST_SKIP() << "no tmpfs could be mounted for a read-only folder";
  }
  b.put("FILES.BBS", list);
  loadtest::makezip(b.intake() / "FOO.ZIP", "FOO.TXT", "foo");
  if (readonly) {
    ASSERT_EQ(::mount(nullptr, b.intake().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    fs::permissions(b.intake(), fs::perms::owner_read | fs::perms::owner_exec);
  }

  std::optional<host::folderlock> held = lockfolder(b.intake());
  auto second = b.stowit();
  if (!readonly) fs::permissions(b.intake(), fs::perms::owner_all);
  EXPECT_EQ(second.output, "\nAnother run is working in this folder: nothing done\n");
  EXPECT_FALSE(fs::exists(b.root() / "commands.log")) << "a command was run";
  EXPECT_FALSE(fs::exists(b.intake() / ".stowit-again"));
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list);
  EXPECT_EQ(b.filebasedat(), "");
}

// Runs stowit in the board's intake folder with its standard output and error a pipe whose
// reader takes one byte and closes, as `stowit | head -c 1` does. Returns the exit status.
int runintoaclosingpipe(const board& b) {
  const testsupport::execvectors exec(
      {testsupport::executable("stowit").string()},
      {{"DOSROOT", b.root().string()},
       {"COMSPEC", testsupport::executable("recordshell").string()},
       {"STOWIT_COMMANDLOG", (b.root() / "commands.log").string()}});
  int console[2];
  if (::pipe2(console, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(console[1], 1);
    ::dup2(console[1], 2);
    if (::chdir(b.intake().c_str()) != 0) _exit(126);
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  ::close(console[1]);
  char first = 0;
  ssize_t got = ::read(console[0], &first, 1);
  ::close(console[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, 1) << "the run printed nothing";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RunSafety, AConsoleThatClosesStopsNothing) {
  board b;
  std::string list;
  for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) {
    loadtest::makezip(b.intake() / name, "F.TXT", name);
    list += std::string(name) + "  A listed upload\r\n";
  }
  // Repacks, whose archivers and interpreter write to the console too.
  fs::copy_file(testsupport::fixture("fixtures/convert/METHOD1.ARJ"), b.intake() / "TOOL.ARJ");
  list += "TOOL.ARJ  Packed with ARJ\r\n";
  fs::copy_file(testsupport::fixture("fixtures/convert/LH5.LZH"), b.intake() / "OLD.LZH");
  b.put("TK0001.TIC", ticketfor("OLD.LZH"));
  writefile(b.intake() / "NOTES.TXT", "Plain notes\r\n");
  b.put("TK0002.TIC", ticketfor("NOTES.TXT"));
  b.put("FILES.BBS", list);

  EXPECT_EQ(runintoaclosingpipe(b), 0);
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_EQ(base.records.size(), 6u);
  for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "TOOL.ZIP", "OLD.ZIP", "NOTES.ZIP"}) {
    EXPECT_TRUE(fs::exists(b.download() / name)) << name;
    EXPECT_NE(loadtest::recordof(base, name), nullptr) << name;
  }
  for (const auto& item : fs::directory_iterator(b.intake())) {
    std::string name = item.path().filename().string();
    EXPECT_TRUE(name == "FILES.BBS") << name << " was left";
  }
  std::string marked = list;
  for (std::size_t at = 0; at < marked.size(); at = marked.find('\n', at) + 1) marked[at] = '!';
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), marked);
  EXPECT_EQ(b.checkfilebase().status, 0);
}

}  // namespace
