// Whole runs under the built-in interpreter with the archivers watched (a wrapper first on PATH
// notes where each unpack goes): each pass unpacks the archive after the one it converts ahead,
// in its own order, the listed entries and the ticketed files alike; every file is catalogued
// as without it; nothing of the unpack ahead is left. Under an outside interpreter, and where the
// upload folder lies in the unpack ahead's folder, nothing is unpacked ahead.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/intake/tickettestsupport.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::writefile;

class UnpackAheadPass : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools);
    // Each archiver's line: the archive's name (the file it is given as its descriptor 3), and the
    // folder it unpacks into (the argument that names the scratch folder, or the folder it runs
    // in, below the unpack ahead's folder or not).
    for (const char* tool : {"arj", "lhasa", "nomarch"}) {
      std::string real = "/usr/bin/" + std::string(tool);
      writefile(tools / tool,
                "#!/bin/sh\n"
                "archive=$(basename \"$(readlink /dev/fd/3)\"); folder=$(basename \"$PWD\")\n"
                "for a in \"$@\"; do\n"
                "  case \"$a\" in test/|xfw=test) folder=test ;; esac\n"
                "done\n"
                "case \"$PWD\" in */test.ahead|*/test.ahead/*) folder=test.ahead ;; esac\n"
                "echo \"$archive $folder\" >> \"" +
                    log.string() +
                    "\"\n"
                    "exec " +
                    real + " \"$@\"\n");
      fs::permissions(tools / tool, fs::perms::owner_all);
    }
  }
  std::vector<std::string> unpacks() const {
    std::vector<std::string> lines;
    std::string all = fs::exists(log) ? readfile(log) : "";
    for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(all.substr(at, end - at));
    }
    return lines;
  }
  void put(const std::string& fixture, const std::string& as) {
    fs::copy_file(testsupport::archive(fixture), b.intake() / as);
  }

  testsupport::board b;
  testsupport::tempdir scratch;
  fs::path tools = scratch.path() / "bin";
  fs::path log = scratch.path() / "unpacks.log";
  testsupport::scopedenv path{"PATH", tools.string() + ":" + std::string(std::getenv("PATH"))};
};

TEST_F(UnpackAheadPass, EachPassUnpacksTheArchiveAfterTheOneItConvertsAhead) {
  // A file of no kind to convert, a text file and a missing file between the archives; one
  // archive listed twice.
  b.put("FILES.BBS",
        "FIRST.ARJ  The first archive\r\n"
        "TOOL.EXE  A program as it came\r\n"
        "SECOND.LZH  The second\r\n"
        "GONE.ARJ  Never arrived\r\n"
        "NOTES.TXT  Some notes\r\n"
        "THIRD.ARC  The third\r\n"
        "FIRST.ARJ  The first again\r\n"
        "FOURTH.ARJ  The last\r\n");
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS2.LZH", "SECOND.LZH");
  put("PACKED.ARC", "THIRD.ARC");
  put("FOLDERS.ARJ", "FOURTH.ARJ");
  put("README.TXT", "NOTES.TXT");
  b.put("TOOL.EXE", "MZ a program");
  std::string ticketed = readfile(testsupport::archive("METHOD4.ARJ"));
  b.put("TICKETED.ARJ", ticketed);
  b.put("TK000001.TIC", tickettest::ticketbytes("SDSUTIL", "TICKETED.ARJ", "A ticketed archive",
                                                tickettest::checklines(ticketed)));

  testsupport::runresult run = b.stowit({}, false);
  ASSERT_EQ(run.status, 0);

  // The first of each pass is unpacked where the conversion unpacks, while every one after it
  // that the pass came to is unpacked ahead, in the pass's order, and none twice.
  std::vector<std::string> intest, ahead;
  for (const std::string& line : unpacks())
    (line.ends_with(" test.ahead") ? ahead : intest).push_back(line);
  EXPECT_EQ(intest, (std::vector<std::string>{"FIRST.ARJ test", "TICKETED.ARJ test"}))
      << run.output;
  EXPECT_EQ(ahead, (std::vector<std::string>{"SECOND.LZH test.ahead", "THIRD.ARC test.ahead",
                                             "FOURTH.ARJ test.ahead"}))
      << run.output;
  for (const char* zip : {"FIRST.ZIP", "SECOND.ZIP", "THIRD.ZIP", "FOURTH.ZIP", "NOTES.ZIP",
                          "TICKETED.ZIP", "TOOL.EXE"}) {
    EXPECT_TRUE(fs::exists(b.download() / zip)) << zip << run.output;
  }
  EXPECT_EQ(b.checkfilebase().status, 0);
  EXPECT_FALSE(fs::exists(b.intake() / "test.ahead"));
  EXPECT_FALSE(fs::exists(b.intake() / "TK000001.TIC"));
  for (const char* source :
       {"FIRST.ARJ", "SECOND.LZH", "THIRD.ARC", "FOURTH.ARJ", "TICKETED.ARJ"}) {
    EXPECT_FALSE(fs::exists(b.intake() / source)) << source;
  }
}

TEST_F(UnpackAheadPass, AnOutsideInterpreterIsGivenOneCommandAtATimeAndALeftoverStillGoes) {
  b.put("FILES.BBS", "FIRST.ARJ  The first\r\nSECOND.ARJ  The second\r\n");
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS.ARJ", "SECOND.ARJ");
  // What a run stopped under the built-in interpreter left goes all the same.
  fs::create_directories(b.intake() / "test.ahead" / "1" / "DOCS");
  writefile(b.intake() / "test.ahead" / "1" / "DOCS" / "HALF.TXT", "half unpacked");
  testsupport::runresult run = b.stowit();  // through the recording shell, which runs dosshell
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> expected{"FIRST.ARJ test", "SECOND.ARJ test"};
  EXPECT_EQ(unpacks(), expected) << run.output;
  EXPECT_TRUE(fs::exists(b.download() / "SECOND.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "test.ahead"));
}

TEST_F(UnpackAheadPass, AnUploadFolderInsideTheFolderOfTheUnpackAheadIsNeverEmptied) {
  b.put("FILES.BBS", "FIRST.ARJ  The first\r\nSECOND.ARJ  The second\r\n");
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS.ARJ", "SECOND.ARJ");
  fs::path up = b.intake() / "test.ahead" / "UP";
  fs::create_directories(up);
  writefile(up / "EARLIER.ZIP", "catalogued before");
  testsupport::runresult run = b.stowit({"-u\\intake\\test.ahead\\UP\\"}, false);
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> expected{"FIRST.ARJ test", "SECOND.ARJ test"};
  EXPECT_EQ(unpacks(), expected) << run.output;
  EXPECT_EQ(readfile(up / "EARLIER.ZIP"), "catalogued before");
  EXPECT_TRUE(fs::exists(up / "FIRST.ZIP")) << run.output;
  EXPECT_TRUE(fs::exists(up / "SECOND.ZIP")) << run.output;
}

}  // namespace
