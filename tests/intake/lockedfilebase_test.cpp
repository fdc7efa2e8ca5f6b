// Either pass in this process while another node holds FILEBASE.DAT locked: the file is not
// catalogued, so its copy is taken back out of the upload folder, the file stays in the intake
// folder, and its entry stays unmarked or its ticket kept as it was; a later run, once the lock
// is gone, catalogues it and marks the entry or deletes the ticket.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "filebase/filebase.h"
#include "host/textstream.h"
#include "intake/filesbbspass.h"
#include "intake/ticketpass.h"
#include "tests/intake/filesbbstestsupport.h"
#include "tests/intake/intaketestsupport.h"
#include "tests/support/board.h"
#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::lockholder;
using testsupport::readfile;

std::string runfilesbbs(filebase::catalogue& base) {
  auto list = host::textstream::open("FILES.BBS", true);
  EXPECT_TRUE(list.has_value());
  if (!list) return "";
  return intaketest::printedby([&] {
    intake::filesbbspass(*list, base, {"", "CDB", "UPLD"}, intake::runfiles(base, &*list));
  });
}

std::string runtickets(filebase::catalogue& base) {
  return intaketest::printedby([&] { intake::ticketpass(base, intake::runfiles(base, nullptr)); });
}

struct lockedcase {
  const char* pass;
  const char* upload;
  std::string uploadbytes;
  std::string storedbytes;  // what it holds once stamped: kept in the intake folder, then stored
  const char* listname;     // the file that names the upload: FILES.BBS or the ticket
  std::string listed;       // its text before
  std::string (*run)(filebase::catalogue&);
  std::string printedlocked;  // while the node holds the lock
  std::string listedlocked;   // the list's text after that run
  std::string printedfree;    // in the run after it let go
  std::string listedafter;    // the list's text after that run; "" for a ticket deleted
};

void PrintTo(const lockedcase& k, std::ostream* os) { *os << k.pass; }

class LockedFileBase : public testing::TestWithParam<lockedcase> {};

TEST_P(LockedFileBase, LeavesTheFileWaitingThenALaterRunCataloguesIt) {
  const lockedcase& k = GetParam();
  intaketest::inprocessboard b;
  b.put(k.listname, k.listed);
  b.put(k.upload, k.uploadbytes);

  auto base = intaketest::impatientcatalogue();
  ASSERT_TRUE(base.has_value());
  {
    lockholder node(b.files() / "FILEBASE.DAT", 338, b.root() / "ready");
    ASSERT_TRUE(node.holding()) << "the node never held its lock";
    EXPECT_EQ(k.run(*base), k.printedlocked);
  }
  // What names the file is as it was; the pass went on with the entries after it.
  EXPECT_EQ(readfile(b.intake() / k.listname), k.listedlocked);
  EXPECT_FALSE(fs::exists(b.download() / k.upload));
  EXPECT_EQ(readfile(b.intake() / k.upload), k.storedbytes);
  EXPECT_EQ(b.filebasedat(), "");

  EXPECT_EQ(k.run(*base), k.printedfree);
  if (k.listedafter.empty()) {
    EXPECT_FALSE(fs::exists(b.intake() / k.listname));
    EXPECT_FALSE(fs::exists(b.intake() / "TK0001.BAD"));
  } else {
    EXPECT_EQ(readfile(b.intake() / k.listname), k.listedafter);
  }
  EXPECT_EQ(readfile(b.download() / k.upload), k.storedbytes);
  EXPECT_FALSE(fs::exists(b.intake() / k.upload));
  EXPECT_EQ(b.filebasedat().size(), 338u);
}

INSTANTIATE_TEST_SUITE_P(
    BothPasses, LockedFileBase,
    testing::Values(
        lockedcase{"FilesBbs", "LOCK.EXE", "lock", "lock", "FILES.BBS",
                   "LOCK.EXE  Waits for the lock\r\n  more\r\nNEXT.EXE  Not there\r\n", runfilesbbs,
                   "\rLOCK.EXE     \nFile base locked: LOCK.EXE not catalogued\n",
                   // The line that ended the gathering was still handled.
                   "LOCK.EXE  Waits for the lock\r\n  more\r\n@EXT.EXE  Not there\r\n",
                   "\rLOCK.EXE     ",
                   "!OCK.EXE  Waits for the lock\r\n  more\r\n@EXT.EXE  Not there\r\n"},
        lockedcase{
            "Ticket", "LOCK.ZIP", filesbbstest::emptyzip(), filesbbstest::stampedemptyzip(),
            "TK0001.TIC", "Area SDSUTIL\r\nO\r\nF\r\nFile LOCK.ZIP\r\nDesc Waits for the lock\r\n",
            runtickets, "\nProcessing TIC TK0001.TIC\nFile base locked: LOCK.ZIP not catalogued\n",
            "Area SDSUTIL\r\nO\r\nF\r\nFile LOCK.ZIP\r\nDesc Waits for the lock\r\n",
            "\nProcessing TIC TK0001.TIC", ""}),
    [](const testing::TestParamInfo<lockedcase>& info) { return std::string(info.param.pass); });

}  // namespace
