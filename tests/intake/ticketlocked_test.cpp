// The ticket pass in this process while another node holds FILEBASE.DAT locked: the file is not
// catalogued, so its copy is taken back out of the upload folder, the file stays in the intake
// folder and the ticket is kept with what it says about the file; a later run, once the lock is
// gone, catalogues it and deletes the ticket.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filebase/filebase.h"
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

std::string runpass(filebase::catalogue& base) {
  return intaketest::printedby([&] { intake::ticketpass(base, intake::runfiles(base, nullptr)); });
}

TEST(TicketPass, ALockedFileBaseKeepsTheTicket) {
  intaketest::inprocessboard b;
  const std::string ticket =
      "Area SDSUTIL\r\nO\r\nF\r\nFile LOCK.ZIP\r\nDesc Waits for the lock\r\n";
  b.put("TK0001.TIC", ticket);
  b.put("LOCK.ZIP", filesbbstest::emptyzip());

  auto base = intaketest::impatientcatalogue();
  ASSERT_TRUE(base.has_value());
  {
    lockholder node(b.files() / "FILEBASE.DAT", 338, b.root() / "ready");
    ASSERT_TRUE(node.holding()) << "the node never held its lock";
    EXPECT_EQ(runpass(*base),
              "\nProcessing TIC TK0001.TIC\nFile base locked: LOCK.ZIP not catalogued\n");
  }
  EXPECT_EQ(readfile(b.intake() / "TK0001.TIC"), ticket);
  EXPECT_FALSE(fs::exists(b.download() / "LOCK.ZIP"));
  EXPECT_TRUE(fs::exists(b.intake() / "LOCK.ZIP"));
  EXPECT_EQ(b.filebasedat(), "");

  EXPECT_EQ(runpass(*base), "\nProcessing TIC TK0001.TIC");
  EXPECT_FALSE(fs::exists(b.intake() / "TK0001.TIC"));
  EXPECT_FALSE(fs::exists(b.intake() / "TK0001.BAD"));
  EXPECT_TRUE(fs::exists(b.download() / "LOCK.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "LOCK.ZIP"));
  EXPECT_EQ(b.filebasedat().size(), 338u);
}

}  // namespace
