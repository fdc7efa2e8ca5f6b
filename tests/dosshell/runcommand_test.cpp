// The command runner: COMSPEC is started exactly as named with "/c" and the line; without it the
// built-in interpreter runs the line here; lines over 123 characters are never run.
#include "dosshell/runcommand.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::executable;
using testsupport::readfile;
using testsupport::scopedenv;
using testsupport::tempdir;
using testsupport::workingdirectory;

class RunCommandTest : public ::testing::Test {
 protected:
  std::string log() const { return fs::exists(logfile) ? readfile(logfile) : std::string("(not run)"); }
  tempdir dir;
  workingdirectory here{dir.path()};
  fs::path logfile = dir / "argv.log";
  scopedenv argvlog{"ARGVLOG", logfile.string()};
  scopedenv argvstatus{"ARGVSTATUS", std::nullopt};
  scopedenv dosroot{"DOSROOT", dir.path().string()};
};

TEST_F(RunCommandTest, ComspecGetsSlashCAndTheLineAsOneArgument) {
  scopedenv comspec("COMSPEC", executable("argvrecord").string());
  EXPECT_EQ(dosshell::runcommand("copy A.ZIP C:\\UP >NUL"), 0);
  EXPECT_EQ(log(), "/c\ncopy A.ZIP C:\\UP >NUL\nstdin:empty\n");

  scopedenv status("ARGVSTATUS", "3");
  EXPECT_EQ(dosshell::runcommand("erase A.ZIP >NUL"), 3);  // the interpreter's status comes back
  EXPECT_FALSE(fs::exists(dir / "UP"));                // nothing ran in-process
}

TEST_F(RunCommandTest, ComspecIsNotSearchedOnPath) {
  scopedenv path("PATH", executable("argvrecord").parent_path().string() + ":/usr/bin:/bin");
  {
    scopedenv comspec("COMSPEC", "argvrecord");
    EXPECT_EQ(dosshell::runcommand("md X"), -1);
  }
  {
    scopedenv comspec("COMSPEC", (dir / "COMMAND.COM").string());
    EXPECT_EQ(dosshell::runcommand("md X"), -1);
  }
  EXPECT_EQ(log(), "(not run)");
  EXPECT_FALSE(fs::exists(dir / "X"));
}

TEST_F(RunCommandTest, WithoutComspecTheBuiltInInterpreterRuns) {
  scopedenv comspec("COMSPEC", std::nullopt);
  EXPECT_EQ(dosshell::runcommand("md TEST"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "TEST"));
  EXPECT_EQ(dosshell::runcommand("erase NOTHERE.ZIP >NUL"), 1);
  EXPECT_EQ(dosshell::runcommand("echo y | deldir test"), 0);
  EXPECT_FALSE(fs::exists(dir / "TEST"));
  EXPECT_EQ(log(), "(not run)");
}

TEST_F(RunCommandTest, LineLimit) {
  const std::string prefix = "md ";
  std::string longest = prefix + std::string(dosshell::maxcommandline - prefix.size(), 'A');
  std::string toolong = prefix + std::string(dosshell::maxcommandline + 1 - prefix.size(), 'B');
  ASSERT_EQ(longest.size(), 123u);
  {
    scopedenv comspec("COMSPEC", executable("argvrecord").string());
    EXPECT_EQ(dosshell::runcommand(toolong), -1);
    EXPECT_EQ(log(), "(not run)");
    EXPECT_EQ(dosshell::runcommand(longest), 0);
    EXPECT_EQ(log(), "/c\n" + longest + "\nstdin:empty\n");
  }
  scopedenv comspec("COMSPEC", std::nullopt);
  EXPECT_EQ(dosshell::runcommand(toolong), -1);
  EXPECT_FALSE(fs::exists(dir / std::string(121, 'B')));
  EXPECT_EQ(dosshell::runcommand(longest), 0);
  EXPECT_TRUE(fs::is_directory(dir / std::string(120, 'A')));
}

TEST_F(RunCommandTest, PendingOutputComesFirst) {
  auto viacomspec = testsupport::run({executable("runcommandprobe").string(), "md X"}, dir.path(),
                                     {{"COMSPEC", executable("argvrecord").string()}});
  EXPECT_EQ(viacomspec.output, "printed before\nstreamed before\nargvrecord ran\nstatus 0\n");

  auto inprocess = testsupport::run({executable("runcommandprobe").string(), "echo hello"}, dir.path(),
                                    {{"COMSPEC", std::nullopt}});
  EXPECT_EQ(inprocess.output, "printed before\nstreamed before\nhello\nstatus 0\n");
}

}  // namespace
