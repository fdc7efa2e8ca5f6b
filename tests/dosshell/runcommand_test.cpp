// The command runner: COMSPEC is started exactly as named with "/c" and the line; without it the
// built-in interpreter runs the line here; lines over 123 characters are never run.
#include "dosshell/runcommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dosshell/statuses.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::executable;
using testsupport::readfile;
using testsupport::scopedenv;
using testsupport::tempdir;
using testsupport::workingdirectory;

// Members are built in the order they are declared, so dir has to come first: the working
// directory, the log path and DOSROOT are all made from it.
class RunCommandTest : public ::testing::Test {
 protected:
  // A missing log reads as "(not run)", so a test can tell an interpreter that was never started
  // from one that started and wrote nothing.
  std::string log() const {
    return fs::exists(logfile) ? readfile(logfile) : std::string("(not run)");
  }
  tempdir dir;
  workingdirectory here{dir.path()};
  fs::path logfile = dir / "argv.log";
  scopedenv argvlog{"ARGVLOG", logfile.string()};
  // ARGVSTATUS starts unset so that a value in the caller's environment cannot change the status
  // argvrecord gives; a test that wants another status sets its own.
  scopedenv argvstatus{"ARGVSTATUS", std::nullopt};
  scopedenv dosroot{"DOSROOT", dir.path().string()};
};

TEST_F(RunCommandTest, ComspecGetsSlashCAndTheLineAsOneArgument) {
  scopedenv comspec("COMSPEC", executable("argvrecord").string());
  EXPECT_EQ(dosshell::runcommand("copy A.ZIP C:\\UP >NUL"), 0);
  // The log has one line for each argument, so the whole command on the second line shows that its
  // spaces did not split it and that >NUL was left for the interpreter to act on.
  EXPECT_EQ(log(), "/c\ncopy A.ZIP C:\\UP >NUL\nstdin:empty\n");

  scopedenv status("ARGVSTATUS", "3");
  EXPECT_EQ(dosshell::runcommand("erase A.ZIP >NUL"), 3);  // the interpreter's status comes back
  EXPECT_FALSE(fs::exists(dir / "UP"));                    // nothing ran in-process
}

TEST_F(RunCommandTest, ComspecIsNotSearchedOnPath) {
  // The recorder's folder is put on PATH on purpose: a search would find the bare name below, so
  // the not-run status shows that no search took place.
  scopedenv path("PATH", executable("argvrecord").parent_path().string() + ":/usr/bin:/bin");
  {
    scopedenv comspec("COMSPEC", "argvrecord");
    EXPECT_EQ(dosshell::runcommand("md X"), dosshell::notrunstatus);
  }
  {
    // A full path that names no file must fail too. It does not fall back to the built-in
    // interpreter, which would have made the folder X.
    scopedenv comspec("COMSPEC", (dir / "COMMAND.COM").string());
    EXPECT_EQ(dosshell::runcommand("md X"), dosshell::notrunstatus);
  }
  EXPECT_EQ(log(), "(not run)");
  EXPECT_FALSE(fs::exists(dir / "X"));
}

TEST_F(RunCommandTest, WithoutComspecTheBuiltInInterpreterRuns) {
  scopedenv comspec("COMSPEC", std::nullopt);
  EXPECT_EQ(dosshell::runcommand("md TEST"), dosshell::successstatus);
  EXPECT_TRUE(fs::is_directory(dir / "TEST"));
  EXPECT_EQ(dosshell::runcommand("erase NOTHERE.ZIP >NUL"), dosshell::failedstatus);
  // The echo supplies the answer through the pipe, and "test" has to find the folder made as TEST,
  // so the name is matched without regard to case.
  EXPECT_EQ(dosshell::runcommand("echo y | deldir test"), dosshell::successstatus);
  EXPECT_FALSE(fs::exists(dir / "TEST"));
  EXPECT_EQ(log(), "(not run)");
}

TEST_F(RunCommandTest, LineLimit) {
  const std::string prefix = "md ";
  // The prefix counts towards the limit: 123 less the 3 of "md " leaves 120 letters for the
  // longest line, and the line one over it has 121. The folder names checked at the end have these
  // lengths.
  std::string longest = prefix + std::string(dosshell::maxcommandline - prefix.size(), 'A');
  std::string toolong = prefix + std::string(dosshell::maxcommandline + 1 - prefix.size(), 'B');
  ASSERT_EQ(longest.size(), 123u);
  {
    scopedenv comspec("COMSPEC", executable("argvrecord").string());
    EXPECT_EQ(dosshell::runcommand(toolong), dosshell::notrunstatus);
    // This has to be read before the longest line runs, since that run writes the log.
    EXPECT_EQ(log(), "(not run)");
    EXPECT_EQ(dosshell::runcommand(longest), 0);
    EXPECT_EQ(log(), "/c\n" + longest + "\nstdin:empty\n");
  }
  scopedenv comspec("COMSPEC", std::nullopt);
  EXPECT_EQ(dosshell::runcommand(toolong), dosshell::notrunstatus);
  EXPECT_FALSE(fs::exists(dir / std::string(121, 'B')));
  EXPECT_EQ(dosshell::runcommand(longest), 0);
  EXPECT_TRUE(fs::is_directory(dir / std::string(120, 'A')));
}

TEST_F(RunCommandTest, PendingOutputComesFirstAndOnlyTheBuiltInKeepsTheCommandsOwn) {
  // An outside interpreter writes to the console itself, after what was printed before it.
  auto viacomspec = testsupport::run({executable("runcommandprobe").string(), "md X"}, dir.path(),
                                     {{"COMSPEC", executable("argvrecord").string()}});
  // Nothing follows "said: " because the outside interpreter's words went straight to the console,
  // where they stand between the probe's earlier output and its report.
  EXPECT_EQ(viacomspec.output,
            "printed before\nstreamed before\nargvrecord ran\nsaid: \nstatus 0\n");
  EXPECT_EQ(viacomspec.errors, "");

  auto inprocess = testsupport::run({executable("runcommandprobe").string(), "echo hello"},
                                    dir.path(), {{"COMSPEC", std::nullopt}});
  // Of the two line ends after hello, the first belongs to echo and the second to the probe, which
  // also ends the empty "said: " line above.
  EXPECT_EQ(inprocess.output, "printed before\nstreamed before\nsaid: hello\n\nstatus 0\n");

  // The outside tools a built-in command starts are kept aside the same way, their errors too.
  auto tool = testsupport::run({executable("runcommandprobe").string(), "arj e NOTHERE.ARJ test\\"},
                               dir.path(), {{"COMSPEC", std::nullopt}});
  EXPECT_EQ(tool.output.find("printed before\nstreamed before\nsaid: "), 0u) << tool.output;
  EXPECT_TRUE(tool.output.ends_with("\nstatus 2\n") || tool.output.ends_with("\nstatus 3\n"))
      << tool.output;
  EXPECT_EQ(tool.errors, "");
}

TEST(OutputTail, WhatACommandSaidIsKeptToItsLastBytes) {
  host::outputtail pieces;
  // Ten pieces of 1001 bytes make 10010, more than is kept, so the front is dropped and the digit
  // of the last piece must still be at the end.
  for (int i = 0; i < 10; ++i) pieces.add(std::string(1000, 'x') + std::to_string(i));
  EXPECT_EQ(pieces.text().size(), host::outputtail::kept);
  EXPECT_TRUE(pieces.text().ends_with("xxx9"));
}

TEST(FailureNote, TheLineThatTellsOfTheFailureAsAFewWords) {
  std::string here = fs::current_path().string() + "/";
  // The cases fix these rules: a file name such as BAD.TXT or ERRORS.LOG does not make its line a
  // failure, the first failing line wins over a later count, a carriage return ends a line too,
  // the current folder is taken off paths, and runs of blanks or unprintable bytes become one
  // space. "error " is 6 characters, so failurewidth - 6 letters fill the note to its full width.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ARJ32 v 3.10\n\nExtracting BAD.TXT    to " + here +
           "test/BAD.TXT  OK  \n"
           "Extracting ERRORS.LOG    to " +
           here +
           "test/ERRORS.LOG  OK  \n"
           "Extracting DATA.BIN   to " +
           here + "test/DATA.BIN   CRC error!\n     1 file(s)\n\nFound  1 error(s)!\n",
       "Extracting DATA.BIN to test/DATA.BIN CRC error!"},
      {here + "test/data.bin\t- Melting  :  ." + "\r" + here + "test/data.bin\t- Failure  \n",
       "test/data.bin - Failure"},
      {"DATA.BIN    \tok\nREADME.TXT  \twarning, bad CRC\n", "README.TXT warning, bad CRC"},
      {"\nlhasa cannot be started", "lhasa cannot be started"},
      {"all went well\n     2 file(s)\n", ""},
      {"File not found - X.ZIP\n        0 file(s) copied\n", "File not found - X.ZIP"},
      {"Insufficient disk space\n", "Insufficient disk space"},
      {"Found     1 error(s)!\n", "Found 1 error(s)!"},
      {"", ""},
      {"error " + std::string(100, 'e'), "error " + std::string(dosshell::failurewidth - 6, 'e')},
      {"bad \x1b[1mbyte\x7f\x80s\n", "bad [1mbyte s"},
  };
  for (const auto& [said, note] : cases) {
    SCOPED_TRACE(said);
    EXPECT_EQ(dosshell::failurenote(said), note);
  }
}

}  // namespace
