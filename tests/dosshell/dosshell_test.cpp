// The built-in interpreter: its grammar (and the chaining it refuses), the command table, every
// built-in command, ">NUL" and the echo pipe, and the dosshell executable.
#include "dosshell/dosshell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dosshell/commands.h"
#include "dosshell/statuses.h"
#include "host/file.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::executable;
using testsupport::readfile;
using testsupport::scopedenv;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

// Each row goes through parsecommandline, and every field of the result is compared with the row,
// so a new field of commandline that the parser fills needs a column here as well.
TEST(DosshellGrammar, AcceptedLines) {
  struct testcase {
    const char* line;
    std::string name;
    std::vector<std::string> args;
    bool tonul;
    bool piped;
    // What echo puts into the pipe, without the blanks around it: "echo  y  |" gives "y". It is
    // empty both without a pipe and for a bare "echo |"; only piped tells these two apart.
    std::string input;
  };
  const std::vector<testcase> cases = {
      {"copy A.ZIP C:\\UP >NUL", "copy", {"A.ZIP", "C:\\UP"}, true, false, ""},
      {"erase A.ZIP >nul", "erase", {"A.ZIP"}, true, false, ""},
      {"erase A.ZIP>NUL", "erase", {"A.ZIP"}, true, false, ""},
      {"erase A.ZIP > NUL", "erase", {"A.ZIP"}, true, false, ""},
      {"  md   test  ", "md", {"test"}, false, false, ""},
      {"md\ttest", "md", {"test"}, false, false, ""},
      {"echo y | deldir test", "deldir", {"test"}, false, true, "y"},
      {"ECHO Y|DELDIR TEST>NUL", "DELDIR", {"TEST"}, true, true, "Y"},
      {"echo  y  |  deldir test", "deldir", {"test"}, false, true, "y"},
      {"echo | deldir test", "deldir", {"test"}, false, true, ""},
      {"lharc e FOO.LZH test\\", "lharc", {"e", "FOO.LZH", "test\\"}, false, false, ""},
      {"pkzip -mpr FOO.ZIP test\\*.*", "pkzip", {"-mpr", "FOO.ZIP", "test\\*.*"}, false, false, ""},
      {"\\tarn\\zipnote FOO.ZIP \\tarn\\quorvale.asc",
       "\\tarn\\zipnote",
       {"FOO.ZIP", "\\tarn\\quorvale.asc"},
       false,
       false,
       ""},
      {"rename TK0001.TIC TK0001.BAD", "rename", {"TK0001.TIC", "TK0001.BAD"}, false, false, ""},
      {"erase NUL", "erase", {"NUL"}, false, false, ""},
      {"erase A 2>NUL", "erase", {"A", "2"}, true, false, ""},  // no numbered handles in DOS
      {"echo %PATH%", "echo", {"%PATH%"}, false, false, ""},    // no variables: taken as written
      // '&' inside a word belongs to a file name, as COMMAND.COM reads it.
      {"copy R&D.ZIP C:\\UP >NUL", "copy", {"R&D.ZIP", "C:\\UP"}, true, false, ""},
      {"erase A&erase B", "erase", {"A&erase", "B"}, false, false, ""},
  };
  for (const auto& c : cases) {
    // A fresh commandline for each row, so that nothing parsed from the line before can pass for a
    // result of this one.
    dosshell::commandline parsed;
    // An ASSERT, because the fields of a refused line mean nothing; the first accepted line that
    // is refused ends the test.
    ASSERT_TRUE(dosshell::parsecommandline(c.line, parsed)) << c.line;
    EXPECT_EQ(parsed.name, c.name) << c.line;
    EXPECT_EQ(parsed.args, c.args) << c.line;
    EXPECT_EQ(parsed.tonul, c.tonul) << c.line;
    EXPECT_EQ(parsed.piped, c.piped) << c.line;
    EXPECT_EQ(parsed.input, c.input) << c.line;
  }
}

// Four kinds of refusal: a chaining sign standing as a word of its own or a semicolon ending one,
// any redirection but a single one to NUL at the end, a pipe that does not come from exactly one
// echo, and a line or pipe side without a command. Only the returned false is checked, so callers
// should not count on what a refused line leaves in parsed.
TEST(DosshellGrammar, RefusedLines) {
  const char* refused[] = {
      "",
      "   ",
      "erase A & erase B",
      "erase A && erase B",
      "erase A &",
      "erase A &&& erase B",
      "erase A || erase B",
      "erase A ; erase B",
      "erase A; erase B",
      "echo y | deldir test | erase B",
      "echo y || deldir test",
      "erase A > file",
      "erase A >file",
      "erase A >> NUL",
      "erase A >NUL >NUL",
      "erase A < NUL",
      "erase A >NULX",
      "erase A >NUL & erase B",
      "erase A | deldir test",
      "echoy | deldir test",
      "echo y & erase B | deldir test",
      "echo y > f | deldir test",
      "echo y |",
      "| deldir test",
      ">NUL",
  };
  for (const char* line : refused) {
    dosshell::commandline parsed;
    EXPECT_FALSE(dosshell::parsecommandline(line, parsed)) << line;
  }
}

// Lookup ignores case and any folder before the name, with either slash: "C:/TARN/ZIPNOTE" finds
// ZIPNOTE. The name must match whole, so neither "cop" nor "copyx" finds COPY, and "\tarn\" has no
// name left after its last backslash.
TEST(DosshellGrammar, CommandTable) {
  struct testcase {
    const char* name;
    const char* entry;  // nullptr: unknown
  };
  const testcase cases[] = {
      {"copy", "COPY"},
      {"ERASE", "ERASE"},
      {"Del", "DEL"},
      {"rename", "RENAME"},
      {"ren", "REN"},
      {"md", "MD"},
      {"mkdir", "MKDIR"},
      {"echo", "ECHO"},
      {"deldir", "DELDIR"},
      {"lharc", "LHARC"},
      {"pkxarc", "PKXARC"},
      {"arj", "ARJ"},
      {"pkzip", "PKZIP"},
      {"zipnote", "ZIPNOTE"},
      {"\\tarn\\zipnote", "ZIPNOTE"},
      {"C:/TARN/ZIPNOTE", "ZIPNOTE"},
      {"format", nullptr},
      {"copyx", nullptr},
      {"cop", nullptr},
      {"\\tarn\\", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const dosshell::commandentry* entry = dosshell::findcommand(c.name);
    // Unknown names are handled apart, since findcommand answers them with a null pointer that
    // must not be followed to its name.
    if (c.entry == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.name;
    } else {
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_EQ(entry->name, c.entry);
    }
  }
  // Aliases run the same command.
  EXPECT_EQ(dosshell::findcommand("del")->run, dosshell::findcommand("erase")->run);
  EXPECT_EQ(dosshell::findcommand("ren")->run, dosshell::findcommand("rename")->run);
  EXPECT_EQ(dosshell::findcommand("md")->run, dosshell::findcommand("mkdir")->run);
}

// Runs one line in-process and returns what it printed.
struct outcome {
  int status;
  std::string output;
};
// The capture begins before the command runs and is always ended by fetching the text, as
// googletest allows only one capture of standard output at a time. Standard error is not part of
// the outcome.
outcome execute(const std::string& line) {
  ::testing::internal::CaptureStdout();
  int status = dosshell::execute(line);
  return {status, ::testing::internal::GetCapturedStdout()};
}

// A fresh board for each test: the temporary folder serves as the DOS root and its intake folder
// is the current one. The members depend on their order: dir comes first because the others are
// built from its path, and being first it is also destroyed last.
class BuiltinTest : public ::testing::Test {
 protected:
  // Makes the folders while the members are still being initialised, which is why it is static and
  // is handed dir. The folders are lower case although the tests write \TARN\DOWNLOAD, so each
  // such path also exercises the search without regard to case.
  static fs::path board(const tempdir& dir) {
    fs::create_directories(dir / "tarn" / "download");
    fs::create_directories(dir / "intake");
    return dir / "intake";
  }
  tempdir dir;
  // With this root, \TARN\DOWNLOAD in a command line means tarn/download under the temporary
  // folder.
  scopedenv dosroot{"DOSROOT", dir.path().string()};
  scopedenv nodrivec{"DOSDRIVE_C", std::nullopt};
  // The folders have to exist before one of them can become the current folder, so board() is
  // called right here. Plain names in the command lines, such as A.ZIP, are then looked up in
  // intake.
  workingdirectory here{board(dir)};
  fs::path intake = dir / "intake";
  fs::path download = dir / "tarn" / "download";
};

TEST_F(BuiltinTest, CopyIntoFolderKeepsNameAndDate) {
  writefile(intake / "A.ZIP", "zip bytes");
  // Access and modification time are both set far in the past, so a copy that merely got the
  // current time cannot match by chance. Whole seconds avoid a difference from rounding.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "A.ZIP", times, 0), 0);

  // The source is typed in lower case, but the copy must carry the name as it stands on the disk,
  // A.ZIP.
  auto result = execute("copy a.zip \\TARN\\DOWNLOAD");
  EXPECT_EQ(result.status, dosshell::successstatus);
  EXPECT_EQ(result.output, "        1 file(s) copied\n");
  EXPECT_EQ(readfile(download / "A.ZIP"), "zip bytes");
  EXPECT_EQ(fs::last_write_time(download / "A.ZIP"), fs::last_write_time(intake / "A.ZIP"));
  EXPECT_TRUE(fs::exists(intake / "A.ZIP"));  // a copy, not a move
  // Counting the folder's entries finds a leftover whatever its name: a temporary beside A.ZIP
  // would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(download), fs::directory_iterator()),
            1);  // no leftovers

  // Quiet under >NUL; a second copy replaces the first, as DOS COPY does.
  writefile(intake / "A.ZIP", "newer bytes");
  // A backslash at the end still names the folder, not a file with an empty name.
  result = execute("copy A.ZIP \\TARN\\DOWNLOAD\\ >NUL");
  EXPECT_EQ(result.status, dosshell::successstatus);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(readfile(download / "A.ZIP"), "newer bytes");
}

TEST_F(BuiltinTest, CopyToFileName) {
  std::string big(300000, '\0');
  // As 31 is odd, the low byte of i * 31 runs through all 256 values before it repeats; i = 9
  // gives 279, stored as 23. The data thus holds zero bytes and Ctrl-Z, at which a copy made as
  // text would stop.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  writefile(intake / "BIG.ARJ", big);
  EXPECT_EQ(execute("copy BIG.ARJ test.arj").status, dosshell::successstatus);
  EXPECT_EQ(readfile(intake / "test.arj"), big);
  // A target that does not exist yet gets its name exactly as typed, mixed case included.
  EXPECT_EQ(execute("copy BIG.ARJ \\tarn\\download\\Other.Arj >NUL").status,
            dosshell::successstatus);
  EXPECT_EQ(readfile(download / "Other.Arj"), big);
  // An existing target matched without regard to case is replaced, not doubled.
  writefile(intake / "SMALL", "s");
  EXPECT_EQ(execute("copy SMALL TEST.ARJ >NUL").status, dosshell::successstatus);
  EXPECT_EQ(readfile(intake / "test.arj"), "s");
  // On a host that tells case apart, a second file in capitals would show here.
  EXPECT_FALSE(fs::exists(intake / "TEST.ARJ"));
}

TEST_F(BuiltinTest, CopyFailures) {
  auto result = execute("copy MISSING.ZIP \\TARN\\DOWNLOAD");
  EXPECT_EQ(result.status, dosshell::failedstatus);
  // The message repeats the name as it was typed, and the line that reports success must not
  // follow it.
  EXPECT_NE(result.output.find("File not found - MISSING.ZIP"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("1 file(s) copied"), std::string::npos);

  fs::create_directory(intake / "ADIR");
  EXPECT_EQ(execute("copy ADIR \\TARN\\DOWNLOAD >NUL").status, dosshell::failedstatus);

  writefile(intake / "A.ZIP", "a");
  // Reading A.ZIP back matters as much as the status: a copy that emptied its target before
  // noticing that it is also the source would lose the data.
  EXPECT_EQ(execute("copy A.ZIP A.ZIP >NUL").status, dosshell::failedstatus);  // onto itself
  EXPECT_EQ(readfile(intake / "A.ZIP"), "a");
  // The folder "." leads to the same A.ZIP, so the check has to compare the files reached, not the
  // two words typed.
  EXPECT_EQ(execute("copy A.ZIP . >NUL").status, dosshell::failedstatus);
  // A missing target folder is an error; copy does not create it.
  EXPECT_EQ(execute("copy A.ZIP \\NOWHERE\\SUB\\A.ZIP >NUL").status, dosshell::failedstatus);
  EXPECT_EQ(execute("copy >NUL").status, dosshell::failedstatus);
  // Three names are refused as a whole, before the first two are acted on, hence no B.ZIP below.
  EXPECT_EQ(execute("copy A.ZIP B.ZIP C.ZIP >NUL").status, dosshell::failedstatus);
  EXPECT_FALSE(fs::exists(intake / "B.ZIP"));
}

TEST_F(BuiltinTest, AFailedCopyLeavesNoPartialTarget) {
  // A target folder that cannot be written to stands in for a full disk: read-only by its mode,
  // or, for root, whom no mode stops, a read-only mount.
  writefile(intake / "A.ZIP", "a");
  // Filled only for root. It is declared outside the branch so that the mount lasts until the
  // results have been checked.
  std::optional<testsupport::smallmount> readonly;
  if (::geteuid() == 0) {
    readonly.emplace(download, "64k");
    if (!readonly->mounted()) GTEST_SKIP() << "no tmpfs could be mounted for a read-only folder";
    // Written after mounting, since the mount hides whatever the folder held before, and before
    // the remount, after which nothing can be written.
    writefile(download / "A.ZIP", "old");
    ASSERT_EQ(::mount(nullptr, download.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    writefile(download / "A.ZIP", "old");
    // Without write permission no entry can be made in the folder, but the old A.ZIP itself can
    // still be opened for writing. A copy that wrote straight into its target would therefore
    // succeed, and the test would catch it.
    fs::permissions(download, fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_EQ(execute("copy A.ZIP \\TARN\\DOWNLOAD >NUL").status, dosshell::failedstatus);
  // Permission is given back before the checks, so that a failing one cannot leave behind a folder
  // whose contents cannot be deleted.
  if (!readonly) fs::permissions(download, fs::perms::owner_all);
  EXPECT_EQ(readfile(download / "A.ZIP"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(download), fs::directory_iterator()), 1);
}

TEST_F(BuiltinTest, ATemporaryACopyCutShortLeftIsRemovedByTheNextCopyToItsTarget) {
  writefile(intake / "A.ZIP", "the whole file");
  // A copy works in a file named ".copy-" plus the target's name, in the target's folder. The
  // stale one here is shorter than the source and nobody holds it.
  writefile(download / ".copy-A.ZIP", "the wh");  // a copy killed, or cut short by a power cut
  EXPECT_EQ(execute("copy A.ZIP \\TARN\\DOWNLOAD >NUL").status, dosshell::successstatus);
  EXPECT_EQ(readfile(download / "A.ZIP"), "the whole file");
  // One entry means that .copy-A.ZIP is gone as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(download), fs::directory_iterator()), 1);

  // One that a copy at work holds is not taken from it: the second copy gives up instead.
  writefile(intake / "B.ZIP", "b");
  writefile(download / ".copy-B.ZIP", "");
  auto held = host::opensharedrw("\\TARN\\DOWNLOAD\\.copy-B.ZIP");
  // A lock on the first byte marks a temporary as in use; it may lie beyond the end of an empty
  // file. The copy below runs in this same process, so the lock must count between two separate
  // opens, which a classic per-process lock would not do.
  ASSERT_TRUE(held && host::lockregion(*held, 0, 1));
  EXPECT_EQ(execute("copy B.ZIP \\TARN\\DOWNLOAD >NUL").status, dosshell::failedstatus);
  // The copy that gives up must leave the other's temporary in place and create no target.
  EXPECT_TRUE(fs::exists(download / ".copy-B.ZIP"));
  EXPECT_FALSE(fs::exists(download / "B.ZIP"));
}

// Runs a copy in a child whose file size limit makes the copy's writes fail part way, as a full
// disk would; returns the copy's status.
int copyunderlimit(const std::string& line) {
  pid_t pid = ::fork();
  // The child inherits the current folder and DOSROOT. It leaves through _exit, so neither
  // googletest's end of run nor the fixture's destructors run a second time and clear away the
  // parent's folders.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // No file may grow beyond 50000 bytes. With SIGXFSZ ignored, a write past that fails with
    // EFBIG and the copy has to deal with it; otherwise the signal would end the child.
    struct rlimit limit = {50000, 50000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(dosshell::execute(line));
  }
  int status = 0;
  // A child that did not end by itself gives -1, which can never equal an exit status, as those
  // run from 0 to 255.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(BuiltinTest, ACopyThatRunsOutOfSpaceLeavesNoPartialTarget) {
  // Four times the limit in copyunderlimit, so the first 50000 bytes can be written and the
  // failure comes in the middle of the copy.
  std::string big(200000, 'x');
  // Over a file that is there: the old file stays whole.
  writefile(intake / "BIG.ZIP", big);
  writefile(download / "BIG.ZIP", "old");
  EXPECT_EQ(copyunderlimit("copy BIG.ZIP \\TARN\\DOWNLOAD >NUL"), dosshell::failedstatus);
  // The old content survives only if the target is replaced after the whole copy has been written.
  EXPECT_EQ(readfile(download / "BIG.ZIP"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(download), fs::directory_iterator()),
            1);  // no temporary left
  EXPECT_EQ(readfile(intake / "BIG.ZIP"), big);
  // Under a new name: the short file is removed again.
  writefile(intake / "NEW.ZIP", big);
  EXPECT_EQ(copyunderlimit("copy NEW.ZIP \\TARN\\DOWNLOAD >NUL"), dosshell::failedstatus);
  EXPECT_FALSE(fs::exists(download / "NEW.ZIP"));
  EXPECT_EQ(std::distance(fs::directory_iterator(download), fs::directory_iterator()), 1);
  EXPECT_EQ(readfile(intake / "NEW.ZIP"), big);
}

TEST_F(BuiltinTest, Erase) {
  writefile(intake / "a.zip", "a");
  EXPECT_EQ(execute("erase A.ZIP >NUL").status, dosshell::successstatus);
  EXPECT_FALSE(fs::exists(intake / "a.zip"));
  // The file went with the first erase, so the same line now fails instead of passing as already
  // done.
  EXPECT_EQ(execute("erase A.ZIP >NUL").status, dosshell::failedstatus);
  writefile(intake / "B.ZIP", "b");
  EXPECT_EQ(execute("del b.zip").status, dosshell::successstatus);
  EXPECT_FALSE(fs::exists(intake / "B.ZIP"));

  fs::create_directory(intake / "test");
  auto result = execute("erase test");
  EXPECT_EQ(result.status, dosshell::failedstatus);  // a plain file only
  EXPECT_EQ(result.output, "File not found\n");
  EXPECT_TRUE(fs::is_directory(intake / "test"));
  EXPECT_EQ(execute("erase >NUL").status, dosshell::failedstatus);
}

TEST_F(BuiltinTest, Rename) {
  writefile(intake / "TK0001.TIC", "ticket");
  EXPECT_EQ(execute("rename tk0001.tic TK0001.BAD").status, dosshell::successstatus);
  EXPECT_EQ(readfile(intake / "TK0001.BAD"), "ticket");
  EXPECT_FALSE(fs::exists(intake / "TK0001.TIC"));

  // A name in another folder: the new name is in the old file's folder.
  writefile(download / "X.ZIP", "x");
  // Y.ZIP is given without a folder, and the current one is intake; the new name must not be taken
  // relative to that.
  EXPECT_EQ(execute("ren \\TARN\\DOWNLOAD\\X.ZIP Y.ZIP").status, dosshell::successstatus);
  EXPECT_TRUE(fs::exists(download / "Y.ZIP"));
  EXPECT_FALSE(fs::exists(intake / "Y.ZIP"));
}

TEST_F(BuiltinTest, RenameRefusals) {
  writefile(intake / "A.TIC", "a");
  writefile(intake / "b.bad", "b");
  // The check for an existing target ignores case: B.BAD meets b.bad, although a host that tells
  // case apart would see no clash.
  EXPECT_EQ(execute("rename A.TIC B.BAD >NUL").status, dosshell::failedstatus);  // never overwrites
  EXPECT_EQ(readfile(intake / "b.bad"), "b");
  EXPECT_EQ(readfile(intake / "A.TIC"), "a");
  // The new name must be a bare name: folders, either slash, a drive letter and ".." are refused.
  // A missing source and a missing second name fail too.
  for (const char* line :
       {"rename A.TIC ..\\A.TIC", "rename A.TIC \\TARN\\A.TIC", "rename A.TIC C:A.TIC",
        "rename A.TIC sub/A.TIC", "rename MISSING.TIC C.TIC", "rename A.TIC", "rename A.TIC .."}) {
    EXPECT_EQ(execute(std::string(line) + " >NUL").status, dosshell::failedstatus) << line;
  }
  EXPECT_EQ(readfile(intake / "A.TIC"), "a");
  // These are the places where A.TIC would have landed had ..\A.TIC or \TARN\A.TIC been followed.
  EXPECT_FALSE(fs::exists(dir / "A.TIC"));
  EXPECT_FALSE(fs::exists(dir / "tarn" / "A.TIC"));
  EXPECT_FALSE(fs::exists(intake / "C.TIC"));
  // Only the spelling changes.
  EXPECT_EQ(execute("rename A.TIC a.tic").status, dosshell::successstatus);
  // This is the exception to never overwriting: the file that a.tic matches is the source itself,
  // so nothing would be lost.
  EXPECT_EQ(readfile(intake / "a.tic"), "a");
  EXPECT_FALSE(fs::exists(intake / "A.TIC"));
}

TEST_F(BuiltinTest, MkdirAndEcho) {
  EXPECT_EQ(execute("md test").status, dosshell::successstatus);
  EXPECT_TRUE(fs::is_directory(intake / "test"));
  EXPECT_EQ(execute("md TEST >NUL").status, dosshell::failedstatus);  // already there, in any case
  // The existing part of the path is matched without regard to case, while the new folder keeps
  // the spelling it is given.
  EXPECT_EQ(execute("mkdir \\TARN\\New").status, dosshell::successstatus);
  EXPECT_TRUE(fs::is_directory(dir / "tarn" / "New"));
  // Only the last folder is created; with \NO missing, md fails rather than making both.
  EXPECT_EQ(execute("md \\NO\\SUCH >NUL").status, dosshell::failedstatus);

  // The line is split into words and echo joins them with one space, so the double space does not
  // survive.
  EXPECT_EQ(execute("echo hello  world").output, "hello world\n");
  EXPECT_EQ(execute("echo hello >NUL").output, "");
  EXPECT_EQ(execute("echo hello >NUL").status, dosshell::successstatus);
}

TEST_F(BuiltinTest, DeldirNeedsAPipedYes) {
  fs::create_directories(intake / "test" / "sub");
  writefile(intake / "test" / "sub" / "f", "x");
  // Only a single y, in either case, counts as consent. No pipe, another letter, "yes" and an
  // empty echo must all leave even the deepest file in place.
  for (const char* line :
       {"deldir test", "echo n | deldir test", "echo yes | deldir test", "echo | deldir test"}) {
    EXPECT_NE(execute(line).status, dosshell::successstatus) << line;
    EXPECT_TRUE(fs::exists(intake / "test" / "sub" / "f")) << line;
  }
  EXPECT_EQ(execute("echo Y | deldir TEST").status, dosshell::successstatus);
  EXPECT_FALSE(fs::exists(intake / "test"));
  // A missing folder: failure and no harm.
  EXPECT_NE(execute("echo y | deldir test").status, dosshell::successstatus);
  // The failed deldir must not fall back to the folder it was run in.
  EXPECT_TRUE(fs::is_directory(intake));
  // Only folders.
  writefile(intake / "FILE", "f");
  EXPECT_NE(execute("echo y | deldir FILE").status, dosshell::successstatus);
  EXPECT_TRUE(fs::exists(intake / "FILE"));
}

TEST_F(BuiltinTest, DeldirNeverFollowsLinksOutOfTheFolder) {
  fs::create_directories(dir / "outside" / "deep");
  writefile(dir / "outside" / "keep.txt", "keep");
  writefile(dir / "outside" / "deep" / "keep2.txt", "keep");
  fs::create_directories(intake / "test" / "sub");
  writefile(intake / "test" / "a", "a");
  // Links to folders are placed at the top and one level down, and one link leads to a file, so
  // that the walk meets them at different depths.
  fs::create_directory_symlink(dir / "outside", intake / "test" / "dirlink");
  fs::create_directory_symlink(dir / "outside", intake / "test" / "sub" / "deeplink");
  fs::create_symlink(dir / "outside" / "keep.txt", intake / "test" / "filelink");

  EXPECT_EQ(execute("echo y | deldir test").status, dosshell::successstatus);
  // symlink_status looks at the entry itself; plain exists would follow a link and miss one whose
  // target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(intake / "test")));
  EXPECT_EQ(readfile(dir / "outside" / "keep.txt"), "keep");
  EXPECT_EQ(readfile(dir / "outside" / "deep" / "keep2.txt"), "keep");

  // DIR itself a link: the link goes, its target stays.
  fs::create_directory_symlink(dir / "outside", intake / "test");
  EXPECT_EQ(execute("echo y | deldir test").status, dosshell::successstatus);
  EXPECT_FALSE(fs::exists(fs::symlink_status(intake / "test")));
  EXPECT_EQ(readfile(dir / "outside" / "deep" / "keep2.txt"), "keep");
}

TEST_F(BuiltinTest, BadCommandsAndChainingRunNothing) {
  writefile(intake / "A", "a");
  writefile(intake / "B", "b");
  // The first line parses but names no known command; the others are refused by the grammar. Both
  // end with the same status and message, so a caller cannot tell them apart.
  for (const char* line : {"format c:", "erase A & erase B", "erase A && erase B",
                           "erase A || erase B", "erase A ; erase B", "echo y | erase A | erase B",
                           "erase A > B", "erase A >> NUL", "erase A < B", ""}) {
    auto result = execute(line);
    EXPECT_EQ(result.status, dosshell::failedstatus) << line;
    EXPECT_EQ(result.output, "Bad command or file name\n") << line;
  }
  EXPECT_EQ(readfile(intake / "A"), "a");
  // B is also the redirection target of "erase A > B"; if it had been opened for output before the
  // refusal, it would be empty now.
  EXPECT_EQ(readfile(intake / "B"), "b");
}

TEST_F(BuiltinTest, AnAmpersandInANameIsPartOfTheName) {
  writefile(intake / "R&D.ZIP", "rd");
  writefile(intake / "A", "a");
  writefile(intake / "B", "b");
  EXPECT_EQ(execute("copy R&D.ZIP \\TARN\\DOWNLOAD >NUL").status, dosshell::successstatus);
  EXPECT_EQ(readfile(download / "R&D.ZIP"), "rd");
  EXPECT_EQ(execute("erase R&D.ZIP").status, dosshell::successstatus);
  EXPECT_FALSE(fs::exists(intake / "R&D.ZIP"));
  // Glued to a word it chains nothing: erase is given two names and refuses.
  EXPECT_NE(execute("erase A&erase B").status, dosshell::successstatus);
  EXPECT_EQ(readfile(intake / "A"), "a");
  EXPECT_EQ(readfile(intake / "B"), "b");
}

TEST_F(BuiltinTest, DosshellExecutable) {
  writefile(intake / "A.ZIP", "a");
  // The executable is a process of its own, so DOSROOT is handed to it explicitly; the line to run
  // is one argument after /c.
  auto copied =
      testsupport::run({executable("dosshell").string(), "/c", "copy A.ZIP \\TARN\\DOWNLOAD"},
                       intake, {{"DOSROOT", dir.path().string()}});
  EXPECT_EQ(copied.status, dosshell::successstatus);
  EXPECT_EQ(copied.output, "        1 file(s) copied\n");
  EXPECT_EQ(readfile(download / "A.ZIP"), "a");

  auto missing =
      testsupport::run({executable("dosshell").string(), "/C", "erase NONE.ZIP >NUL"}, intake);
  // The shell's status becomes the exit status of the process, and >NUL silences the error message
  // as well.
  EXPECT_EQ(missing.status, dosshell::failedstatus);
  EXPECT_EQ(missing.output, "");

  auto bad =
      testsupport::run({executable("dosshell").string(), "/c", "erase A.ZIP & md X"}, intake);
  EXPECT_EQ(bad.status, dosshell::failedstatus);
  EXPECT_EQ(bad.output, "Bad command or file name\n");
  // Neither half of the chained line may run: A.ZIP is still there and no folder X was made.
  EXPECT_TRUE(fs::exists(intake / "A.ZIP"));
  EXPECT_FALSE(fs::exists(intake / "X"));

  auto help = testsupport::run({executable("dosshell").string(), "/?"}, intake);
  EXPECT_EQ(help.status, dosshell::successstatus);
  EXPECT_NE(help.output.find("dosshell /c"), std::string::npos) << help.output;

  // Without /c and a line there is nothing to run, and that counts as a failure rather than a
  // silent success.
  auto noline = testsupport::run({executable("dosshell").string()}, intake);
  EXPECT_NE(noline.status, dosshell::successstatus);

  // The version is the project's, and asking for it runs nothing.
  auto version = testsupport::run({executable("dosshell").string(), "--version"}, intake);
  EXPECT_EQ(version.status, 0);
  // The three pieces are joined at compile time, so STOWIT_VERSION has to be defined as a string
  // literal.
  EXPECT_EQ(version.output, "dosshell " STOWIT_VERSION "\n");
}

}  // namespace
