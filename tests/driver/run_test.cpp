// A whole run of the real executable: the run-level messages, the closing command, and exit 0.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/intake/filesbbstestsupport.h"
#include "tests/support/board.h"

namespace {

using testsupport::board;

// Runs the stowit executable on a board set up by each test, compares the console text exactly
// with what is expected and, where it matters, looks at the files left on the board. The commands
// a run issues end up in commands.log under the board's root, so a missing log stands for a run
// that issued none. Tests that need their own environment variables call testsupport::run
// directly, and the others go through the board's stowit. A refusal can be told only by its text,
// since the exit status is 0 for it as for a finished run.
TEST(Run, PrintsTheUsageTextForAnyOtherLetterAndStopsAt0) {
  board b;
  // Only the first element spells out its type, which lets the braced list be deduced as a list of
  // string vectors; the others convert to it. In the pair "-s", "SYSOP" the second argument is
  // taken as an option of its own with the letter Y, and in the last case a good -u does not save
  // the line from the bad option after it.
  for (std::vector<std::string> args : {std::vector<std::string>{"-x"},
                                        {"-"},
                                        {"--help"},
                                        {"-?"},
                                        {"-s", "SYSOP"},
                                        {"-uC:\\UP", "/q"}}) {
    // The board is shared by all the rounds, so the list is written afresh before each one.
    b.put("FILES.BBS", "FOO.ZIP  A tool\r\n");
    auto result = b.stowit(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.output,
        "\nHelp: USAGE\nstowit -uuploadpath -ftarnfilespath -bfiles.bbspath -tnewdir -ssource");
    // Nothing else is done: no command, FILES.BBS untouched.
    EXPECT_FALSE(std::filesystem::exists(b.root() / "commands.log"));
    // A run that takes an entry overwrites its first character with a marker, so the F still in
    // place shows that the list was not worked on.
    EXPECT_EQ(testsupport::readfile(b.intake() / "FILES.BBS"), "FOO.ZIP  A tool\r\n");
  }
}

TEST(Run, ReportsAMissingFileBaseAndRunsNoPass) {
  board b;
  std::filesystem::remove(b.files() / "FILEBASE.DAT");
  // The entry gives a pass over the list something to work on; the comparison below then shows
  // that none took place.
  b.put("FILES.BBS", "GONE.ZIP  Not there\r\n");
  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  // The board's message as it was, then one line of our own with where the file was looked for.
  EXPECT_EQ(result.output, "\nOpen failure on filebase\nTried " +
                               (b.files() / "FILEBASE.DAT").string() +
                               ": No such file or directory (DOSROOT=" + b.root().string() +
                               ", -f\\TARN\\FILES\\)\n");
  EXPECT_FALSE(std::filesystem::exists(b.files() / "FILEBASE.DAT"));  // not created
  EXPECT_EQ(testsupport::readfile(b.intake() / "FILES.BBS"), "GONE.ZIP  Not there\r\n");
  // This covers the closing command too, which a run on an empty intake folder does issue.
  EXPECT_FALSE(std::filesystem::exists(b.root() / "commands.log"));
}

TEST(Run, RefusesAnUploadFolderThatCouldNotHoldTheFiles) {
  // Every copy would fail or lose the file: one line says why, and nothing at all is done.
  struct uploadcase {
    // Shown by SCOPED_TRACE, so that a failure names its case.
    const char* what;
    std::vector<std::string> args;
    // The whole expected output, not just a part of it.
    const char* line;
    bool plainfile;  // the default upload folder's place holds a plain file
  };
  // The folder appears in the message as it stands after normalisation: "-u\intake" is reported as
  // \INTAKE, and "-u\" loses its only backslash and becomes the empty path. The match against the
  // scratch folder ignores case, since TEST is refused for a folder called test.
  const uploadcase cases[] = {
      {"an empty upload path", {"-u\\"}, "\nUpload path empty: nothing done\n", false},
      {"the working directory",
       {"-u."},
       "\nUpload folder . is the intake folder: nothing done\n",
       false},
      {"the intake folder by name",
       {"-u\\intake"},
       "\nUpload folder \\INTAKE is the intake folder: nothing done\n",
       false},
      {"a missing folder",
       {"-u\\TARN\\NOWHERE"},
       "\nUpload folder \\TARN\\NOWHERE not found: nothing done\n",
       false},
      {"a plain file named like it",
       {},
       "\nUpload folder \\TARN\\DOWNLOAD is not a folder: nothing done\n",
       true},
      // A scratch folder a killed run left behind: every repack and the run's end remove it.
      {"the scratch folder",
       {"-uTEST"},
       "\nUpload folder TEST is in the scratch folder test: nothing done\n",
       false},
      {"a folder in the scratch folder",
       {"-uTEST\\SUB"},
       "\nUpload folder TEST\\SUB is in the scratch folder test: nothing done\n",
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    board b;
    if (k.plainfile) {
      // The upload folder has to go first, because a file cannot be written under a name that a
      // folder holds.
      std::filesystem::remove_all(b.download());
      testsupport::writefile(b.download(), "not a folder");
    }
    // Both scratch folder cases name folders that exist, so their refusal cannot come from the
    // check for a missing folder.
    std::filesystem::create_directories(b.intake() / "test" / "sub");
    // The same upload is both listed and announced by a ticket, so a pass over either would have
    // work to do and leave a trace.
    b.put("FILES.BBS", "FOO.EXE  A tool\r\n");
    b.put("FOO.EXE", "tool");
    b.put("TK0001.TIC", "Area SDSUTIL\r\nO\r\nF\r\nFile FOO.EXE\r\nDesc A tool\r\n");
    // The file base is empty before and after, so its contents alone would not show a rewrite with
    // nothing in it; the modification time would.
    auto before = std::filesystem::last_write_time(b.files() / "FILEBASE.DAT");
    auto result = b.stowit(k.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, k.line);
    EXPECT_FALSE(std::filesystem::exists(b.root() / "commands.log"));
    EXPECT_EQ(testsupport::readfile(b.intake() / "FILES.BBS"), "FOO.EXE  A tool\r\n");
    EXPECT_EQ(testsupport::readfile(b.intake() / "FOO.EXE"), "tool");
    EXPECT_TRUE(std::filesystem::exists(b.intake() / "TK0001.TIC"));
    EXPECT_EQ(b.filebasedat(), "");
    EXPECT_EQ(std::filesystem::last_write_time(b.files() / "FILEBASE.DAT"), before);
    // The file standing in the folder's place must not be replaced by a folder or written over.
    if (k.plainfile) {
      EXPECT_EQ(testsupport::readfile(b.download()), "not a folder");
    }
  }
}

TEST(Run, AnEmptyIntakeEndsByRemovingTheScratchFolder) {
  board b;
  // The scratch folder gets a subfolder with a file in it, so removing it takes a recursive
  // delete; one that handles only empty folders would fail.
  std::filesystem::create_directories(b.intake() / "test" / "sub");
  testsupport::writefile(b.intake() / "test" / "sub" / "left.txt", "x");
  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  // The whole log is compared, so the closing command must be the only one issued.
  EXPECT_EQ(b.commands(), std::vector<std::string>{"echo y | deldir test"});
  EXPECT_FALSE(std::filesystem::exists(b.intake() / "test"));
  EXPECT_EQ(b.filebasedat(), "");
}

TEST(Run, FindsTheFileBaseThroughALowerCaseFolderAndAnotherDrive) {
  board b;
  // -f names drive Q, mapped on its own to the board's files folder.
  auto result = testsupport::run({testsupport::executable("stowit").string(), "-fq:\\"}, b.intake(),
                                 {{"DOSROOT", b.root().string()},
                                  {"DOSDRIVE_Q", b.files().string()},
                                  {"COMSPEC", std::nullopt}});
  EXPECT_EQ(result.status, 0);
  // Silence proves that the file base was opened, as a failure would print the two lines expected
  // further down.
  EXPECT_EQ(result.output, "");
  auto missing =
      testsupport::run({testsupport::executable("stowit").string(), "-fq:\\nowhere"}, b.intake(),
                       {{"DOSROOT", b.root().string()},
                        {"DOSDRIVE_Q", b.files().string()},
                        {"COMSPEC", std::nullopt}});
  EXPECT_EQ(missing.output, "\nOpen failure on filebase\nTried " +
                                (b.files() / "NOWHERE" / "FILEBASE.DAT").string() +
                                ": No such file or directory (DOSROOT=" + b.root().string() +
                                ", DOSDRIVE_Q=" + b.files().string() + ", -fQ:\\NOWHERE\\)\n");
}

}  // namespace

// One board serves all the cases. Its file base is removed at the start and must be absent again
// at the end of each round, or the next one would not fail in the way it expects.
TEST(Run, SaysWhereItLookedForTheFileBaseAndWhyItCouldNotOpenIt) {
  struct opencase {
    const char* what;
    std::vector<std::string> args;
    bool dosroot;        // DOSROOT set to the board's root
    bool folderinstead;  // FILEBASE.DAT is a folder
    std::string tried;   // below the board's root, or absolute when it starts with '/'
    std::string line;    // the rest of the line
  };
  board b;
  std::filesystem::remove(b.files() / "FILEBASE.DAT");
  const opencase cases[] = {
      {"no such file",
       {},
       true,
       false,
       "tarn/files/FILEBASE.DAT",
       ": No such file or directory (DOSROOT=" + b.root().string() + ", -f\\TARN\\FILES\\)"},
      {"a folder of that name",
       {},
       true,
       true,
       "tarn/files/FILEBASE.DAT",
       ": Is a directory (DOSROOT=" + b.root().string() + ", -f\\TARN\\FILES\\)"},
      {"the intake folder",
       {"-f\\"},
       true,
       false,
       "intake/FILEBASE.DAT",
       ": No such file or directory (DOSROOT=" + b.root().string() + ", -f\\ (the intake folder))"},
      {"a folder below the intake folder",
       {"-fbase"},
       true,
       false,
       "intake/BASE/FILEBASE.DAT",
       ": No such file or directory (DOSROOT=" + b.root().string() + ", -fBASE\\)"},
      {"DOSROOT forgotten",
       {},
       false,
       false,
       "/TARN/FILES/FILEBASE.DAT",
       ": No such file or directory (DOSROOT unset, so /, -f\\TARN\\FILES\\)"},
  };
  for (const opencase& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder can be found but not opened as a file, which changes the reason given from a
    // missing file to "Is a directory".
    if (c.folderinstead) std::filesystem::create_directory(b.files() / "FILEBASE.DAT");
    std::vector<std::string> argv{testsupport::executable("stowit").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::optional<std::string>> env{{"COMSPEC", std::nullopt}};
    // The cast gives both branches of the conditional a common type; an empty optional leaves
    // DOSROOT unset for the run.
    env["DOSROOT"] = c.dosroot ? std::optional<std::string>(b.root().string()) : std::nullopt;
    auto result = testsupport::run(argv, b.intake(), env);
    std::string tried = c.tried.starts_with("/") ? c.tried : (b.root() / c.tried).string();
    EXPECT_EQ(result.output, "\nOpen failure on filebase\nTried " + tried + c.line + "\n");
    // Removes the empty folder made for this round, and does nothing without an error when there
    // is none.
    std::filesystem::remove(b.files() / "FILEBASE.DAT");
  }
}

TEST(Run, AFilesBbsThatIsNoRegularFileIsNotReadAndTheTicketsStillGoIn) {
  // A FIFO, and a link to a device: one line says so, and the end of the run claims no failed
  // sync of a list it never had.
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/null");
    board b;
    if (fifo) {
      // Opening a FIFO for reading normally waits for a writer, and there is none here, so a run
      // that tried to read this list would hang. Without the FIFO the round would prove nothing,
      // hence the ASSERT.
      ASSERT_EQ(::mkfifo((b.intake() / "FILES.BBS").c_str(), 0644), 0);
    } else {
      // Read through the link, /dev/null would look like an empty list, so only the message tells
      // the two apart.
      std::filesystem::create_symlink("/dev/null", b.intake() / "FILES.BBS");
    }
    b.put("TK0001.TIC",
          "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/3\r\nFile TOOL.ZIP\r\nDesc Handy tool\r\n");
    b.put("TOOL.ZIP", filesbbstest::emptyzip());
    auto result = b.stowit({}, false);
    EXPECT_EQ(result.status, 0);
    // The text ends with the ticket's line, so a later complaint about the list would fail the
    // comparison.
    EXPECT_EQ(result.output, std::string(fifo ? "\nFILES.BBS is not a file: left as it is\n"
                                              : "\nFILES.BBS is a link: left as it is\n") +
                                 "\nProcessing TIC TK0001.TIC");
    EXPECT_TRUE(std::filesystem::exists(b.download() / "TOOL.ZIP"));
    EXPECT_FALSE(std::filesystem::exists(b.intake() / "TK0001.TIC"));
  }
}
