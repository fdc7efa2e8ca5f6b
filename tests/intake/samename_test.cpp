// A new file that arrives under the name of one the file base holds already is another upload,
// not a second copy: it waits whole, with a line that says so, and its entry or ticket stays as
// it is. Only a copy of the stored file itself (the same bytes, or for a repack the same
// members) is erased as already there.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/intake/filesbbstestsupport.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/support/board.h"
#include "tests/support/rawzip.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;

std::string zipwith(const std::string& member, const std::string& text) {
  testsupport::rawzip zip;
  zip.members.push_back(testsupport::storedmember(member, text));
  return testsupport::writerawzip(zip).bytes;
}

struct samenamecase {
  const char* what;
  const char* listname;  // FILES.BBS or the ticket
  std::string listed;
  const char* upload;  // as it arrives
  std::string uploadbytes;
  const char* fixture;     // or a fixture copied in as the upload
  const char* catalogued;  // the name the file base holds
  std::string storedbytes;
  const char* line;  // what the run says of it
};

void PrintTo(const samenamecase& k, std::ostream* os) { *os << k.what; }

class SameName : public testing::TestWithParam<samenamecase> {};

TEST_P(SameName, ADifferentFileWaitsWholeWithItsEntryOrTicket) {
  const samenamecase& k = GetParam();
  testsupport::board b;
  b.put(k.listname, k.listed);
  if (k.fixture) {
    fs::copy_file(testsupport::fixture(k.fixture), b.intake() / k.upload);
  } else {
    b.put(k.upload, k.uploadbytes);
  }
  const std::string arrived = readfile(b.intake() / k.upload);
  filesbbstest::cataloguedalready(b, k.catalogued, k.storedbytes);
  const std::string dat = b.filebasedat();

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto result = b.stowit({}, false);
    EXPECT_NE(result.output.find(std::string("\n") + k.line + "\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(readfile(b.intake() / k.listname), k.listed);
    // The intake folder holds what arrived, a ZIP with the board's comment behind it; no new ZIP
    // of a repack is left beside its source.
    const std::string& comment = testsupport::board::comment();
    std::string now = readfile(b.intake() / k.upload);
    bool stamped = now.size() == arrived.size() + comment.size() &&
                   now.compare(now.size() - comment.size(), comment.size(), comment) == 0 &&
                   now.compare(0, arrived.size() - 2, arrived, 0, arrived.size() - 2) == 0;
    EXPECT_TRUE(now == arrived || stamped) << k.upload;
    if (std::string(k.upload) != k.catalogued) {
      EXPECT_FALSE(fs::exists(b.intake() / k.catalogued));
    }
    EXPECT_EQ(readfile(b.download() / k.catalogued), k.storedbytes);
    EXPECT_EQ(b.filebasedat(), dat);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothPasses, SameName,
    testing::Values(
        samenamecase{"ListedFile", "FILES.BBS", "DUP.EXE  Version two\r\n", "DUP.EXE",
                     "version two", nullptr, "DUP.EXE", "version one",
                     "DUP.EXE is not the file of that name in the file base: left as it is"},
        samenamecase{"TicketedZip", "TK0001.TIC",
                     tickettest::ticketbytes("FIDONEWS", "DUP.ZIP", "This week"), "DUP.ZIP",
                     zipwith("NEWS.TXT", "this week"), nullptr, "DUP.ZIP",
                     zipwith("NEWS.TXT", "last week"),
                     "DUP.ZIP is not the file of that name in the file base: left as it is"},
        samenamecase{"TicketedRepack", "TK0001.TIC",
                     tickettest::ticketbytes("SDSUTIL", "TOOL.ARJ", "Handy tool"), "TOOL.ARJ", "",
                     "fixtures/convert/METHOD1.ARJ", "TOOL.ZIP", zipwith("OTHER.TXT", "other"),
                     "TOOL.ZIP is not the file of that name in the file base: left as it is"}),
    [](const testing::TestParamInfo<samenamecase>& info) { return std::string(info.param.what); });

}  // namespace
