// The FILES.BBS pass in this process while another node holds the file base locked: the file is
// not catalogued, so its copy is taken back out of the upload folder, the file stays in the
// intake folder and its entry gets no "!"; a later run, once the lock is gone, catalogues it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filebase/filebase.h"
#include "host/textstream.h"
#include "intake/filesbbspass.h"
#include "tests/intake/intaketestsupport.h"
#include "tests/support/board.h"
#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::lockholder;
using testsupport::readfile;

std::string runpass(filebase::catalogue& base) {
  auto list = host::textstream::open("FILES.BBS", true);
  EXPECT_TRUE(list.has_value());
  if (!list) return "";
  return intaketest::printedby([&] {
    intake::filesbbspass(*list, base, {"", "CDB", "UPLD"}, intake::runfiles(base, &*list));
  });
}

TEST(FilesBbsPass, ALockedFileBaseLeavesTheEntryUnmarked) {
  intaketest::inprocessboard b;
  const std::string list = "LOCK.EXE  Waits for the lock\r\n  more\r\nNEXT.EXE  Not there\r\n";
  b.put("FILES.BBS", list);
  b.put("LOCK.EXE", "lock");

  auto base = intaketest::impatientcatalogue();
  ASSERT_TRUE(base.has_value());
  {
    lockholder node(b.files() / "FILEBASE.DAT", 338, b.root() / "ready");
    ASSERT_TRUE(node.holding()) << "the node never held its lock";
    EXPECT_EQ(runpass(*base), "\rLOCK.EXE     \nFile base locked: LOCK.EXE not catalogued\n");
  }
  // The line that ended the gathering was still handled.
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"),
            "LOCK.EXE  Waits for the lock\r\n  more\r\n@EXT.EXE  Not there\r\n");
  EXPECT_FALSE(fs::exists(b.download() / "LOCK.EXE"));
  EXPECT_EQ(readfile(b.intake() / "LOCK.EXE"), "lock");
  EXPECT_EQ(b.filebasedat(), "");

  EXPECT_EQ(runpass(*base), "\rLOCK.EXE     ");
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"),
            "!OCK.EXE  Waits for the lock\r\n  more\r\n@EXT.EXE  Not there\r\n");
  EXPECT_EQ(readfile(b.download() / "LOCK.EXE"), "lock");
  EXPECT_FALSE(fs::exists(b.intake() / "LOCK.EXE"));
  EXPECT_EQ(b.filebasedat().size(), 338u);
}

}  // namespace
