// What becomes of a repacked file's source in both passes: it stays until the new ZIP has found
// its place. When the ZIP cannot be catalogued (here another node holds the file base locked)
// the ZIP goes and the source stays, so the entry and the ticket still name a file that is there
// and the next run, once the lock is gone, catalogues it once.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filebase/filebase.h"
#include "host/textstream.h"
#include "intake/filesbbspass.h"
#include "intake/ticketpass.h"
#include "tests/intake/intaketestsupport.h"
#include "tests/support/board.h"
#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::lockholder;
using testsupport::readfile;

struct passcase {
  const char* pass;
  const char* listing;  // what the intake folder gets besides the archive
  const char* listingname;
};

void runpass(const passcase& c, filebase::catalogue& base) {
  if (std::string(c.pass) == "FILES.BBS") {
    auto list = host::textstream::open("FILES.BBS", true);
    ASSERT_TRUE(list.has_value());
    intake::filesbbspass(*list, base, {"", "CDB", "UPLD"}, intake::runfiles(base, &*list));
  } else {
    intake::ticketpass(base, intake::runfiles(base, nullptr));
  }
}

TEST(RepackSource, StaysUntilTheNewZipIsCataloguedAndNoLonger) {
  const std::vector<passcase> cases{
      {"FILES.BBS", "TOOL.ARJ  A tool packed with ARJ\r\n", "FILES.BBS"},
      {"tickets", "Area SDSUTIL\r\nO\r\nF\r\nFile TOOL.ARJ\r\nDesc A tool packed with ARJ\r\n",
       "TK0001.TIC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    intaketest::inprocessboard b;
    b.put(c.listingname, c.listing);
    fs::copy_file(fs::path(STOWIT_SOURCE_DIR) / "tests/fixtures/convert/METHOD1.ARJ",
                  b.intake() / "TOOL.ARJ");
    const std::string source = readfile(b.intake() / "TOOL.ARJ");
    auto base = intaketest::impatientcatalogue();
    ASSERT_TRUE(base.has_value());

    {
      lockholder node(b.files() / "FILEBASE.DAT", 338, b.root() / "ready");
      ASSERT_TRUE(node.holding()) << "the node never held its lock";
      std::string printed = intaketest::printedby([&] { runpass(c, *base); });
      EXPECT_NE(printed.find("TOOL.ZIP not catalogued"), std::string::npos) << printed;
    }
    EXPECT_EQ(readfile(b.intake() / "TOOL.ARJ"), source) << "the source stays whole";
    EXPECT_FALSE(fs::exists(b.intake() / "TOOL.ZIP")) << "the ZIP that found no place is gone";
    EXPECT_EQ(readfile(b.intake() / c.listingname), c.listing) << "nothing marked or removed";
    EXPECT_EQ(b.filebasedat(), "");

    std::string printed = intaketest::printedby([&] { runpass(c, *base); });
    EXPECT_EQ(printed.find("not catalogued"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(b.intake() / "TOOL.ARJ")) << "catalogued: the source goes";
    EXPECT_FALSE(fs::exists(b.intake() / "TOOL.ZIP"));
    EXPECT_TRUE(fs::exists(b.download() / "TOOL.ZIP"));
    EXPECT_EQ(b.filebasedat().size(), 338u) << "catalogued once";
    EXPECT_EQ(b.index('T').size(), 26u);
    EXPECT_EQ(b.checkfilebase().status, 0);
  }
}

}  // namespace
