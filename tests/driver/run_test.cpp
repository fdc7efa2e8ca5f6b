// A whole run of the real executable: the run-level messages, the closing command, and exit 0.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/board.h"

namespace {

using testsupport::board;

TEST(run, printstheusagetextforanyotherletterandstopsat0) {
  board b;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-x"}, {"-"}, {"--help"}, {"-?"}, {"-s", "SYSOP"}, {"-uC:\\UP", "/q"}}) {
    b.put("FILES.BBS", "FOO.ZIP  A tool\r\n");
    auto result = b.stowit(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "\nHelp: USAGE\nstowit -uuploadpath -ftarnfilespath -bfiles.bbspath -tnewdir -ssource");
    // Nothing else is done: no command, FILES.BBS untouched.
    EXPECT_FALSE(std::filesystem::exists(b.root() / "commands.log"));
    EXPECT_EQ(testsupport::readfile(b.intake() / "FILES.BBS"), "FOO.ZIP  A tool\r\n");
  }
}

TEST(run, reportsamissingfilebaseandrunsnopass) {
  board b;
  std::filesystem::remove(b.files() / "FILEBASE.DAT");
  b.put("FILES.BBS", "GONE.ZIP  Not there\r\n");
  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "\nOpen failure on filebase");
  EXPECT_FALSE(std::filesystem::exists(b.files() / "FILEBASE.DAT"));  // not created
  EXPECT_EQ(testsupport::readfile(b.intake() / "FILES.BBS"), "GONE.ZIP  Not there\r\n");
  EXPECT_FALSE(std::filesystem::exists(b.root() / "commands.log"));
}

TEST(run, anemptyintakeendsbyremovingthescratchfolder) {
  board b;
  std::filesystem::create_directories(b.intake() / "test" / "sub");
  testsupport::writefile(b.intake() / "test" / "sub" / "left.txt", "x");
  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(b.commands(), std::vector<std::string>{"echo y | deldir test"});
  EXPECT_FALSE(std::filesystem::exists(b.intake() / "test"));
  EXPECT_EQ(b.filebasedat(), "");
}

TEST(run, findsthefilebasethroughalowercasefolderandanotherdrive) {
  board b;
  // -f names drive Q, mapped on its own to the board's files folder.
  auto result = testsupport::run({testsupport::executable("stowit").string(), "-fq:\\"},
                                 b.intake(),
                                 {{"DOSROOT", b.root().string()},
                                  {"DOSDRIVE_Q", b.files().string()},
                                  {"COMSPEC", std::nullopt}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  auto missing = testsupport::run({testsupport::executable("stowit").string(), "-fq:\\nowhere"},
                                  b.intake(),
                                  {{"DOSROOT", b.root().string()},
                                   {"DOSDRIVE_Q", b.files().string()},
                                   {"COMSPEC", std::nullopt}});
  EXPECT_EQ(missing.output, "\nOpen failure on filebase");
}

}  // namespace
