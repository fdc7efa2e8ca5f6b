// The shipped crontab line, run as written by Debian's own cron (its parsing of the line, its
// /bin/sh), with a private crontab and spool: stowit gets the arguments the manual promises and
// catalogues the board. A DOS path written with doubled backslashes, as the line once was, reaches
// stowit without any, which is why the line quotes it instead.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/intake/filesbbstestsupport.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"
#include "tests/system/systemsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::readfile;

void layout(const board& b) {
  b.put("FILES.BBS", "TOOL.ZIP  A tool\r\nGAMES.LZH  Games\r\n");
  b.put("TOOL.ZIP", filesbbstest::emptyzip());
  fs::copy_file(testsupport::archive("LH5.LZH"), b.intake() / "GAMES.LZH");
}

struct cronrun {
  systemtest::scriptresult script;
  testsupport::tempdir work;
};

void runundercron(cronrun& run, const board& b, const std::string& line) {
  run.script = systemtest::runprivately("cronrun.sh",
                                        {run.work.path().string(), b.root().string(),
                                         testsupport::executable("stowit").string(), line},
                                        run.work.path());
}

TEST(Cron, RunsTheShippedCrontabLineAsWritten) {
  const std::string line =
      systemtest::firstsettingline(fs::path(STOWIT_SOURCE_DIR) / "examples" / "crontab");
  ASSERT_TRUE(line.starts_with("30 4 * * * cd /srv/bbs/intake && DOSROOT=/srv/bbs stowit")) << line;
  board b;
  layout(b);
  cronrun run;
  runundercron(run, b, line);
  if (run.script.skipped) GTEST_SKIP() << run.script.reason;
  ASSERT_EQ(run.script.run.status, 0) << run.script.run.output << run.script.run.errors;

  EXPECT_EQ(readfile(run.work / "argv"), "-u\\TARN\\DOWNLOAD\n");
  EXPECT_EQ(readfile(run.work / "status"), "0\n");
  EXPECT_EQ(readfile(run.work / "output"),
            "\rTOOL.ZIP     \rGAMES.LZH    \nConverting LZH to ZIP\nNew ZIP filename GAMES.ZIP");
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!OOL.ZIP  A tool\r\n!AMES.LZH  Games\r\n");
  EXPECT_TRUE(fs::exists(b.download() / "TOOL.ZIP"));
  EXPECT_TRUE(fs::exists(b.download() / "GAMES.ZIP"));
  EXPECT_EQ(b.filebasedat().size(), 2 * 338u);
  EXPECT_EQ(b.checkfilebase().status, 0);
}

TEST(Cron, TakesTheBackslashesOfADoubledDosPathAway) {
  board b;
  layout(b);
  cronrun run;
  runundercron(run, b,
               "30 4 * * * cd /srv/bbs/intake && DOSROOT=/srv/bbs stowit -u\\\\TARN\\\\DOWNLOAD");
  if (run.script.skipped) GTEST_SKIP() << run.script.reason;
  ASSERT_EQ(run.script.run.status, 0) << run.script.run.output << run.script.run.errors;
  EXPECT_EQ(readfile(run.work / "argv"), "-uTARNDOWNLOAD\n");
  EXPECT_EQ(readfile(run.work / "output"),
            "\nUpload folder TARNDOWNLOAD not found: nothing done\n");
  EXPECT_EQ(b.filebasedat(), "");
}

}  // namespace
