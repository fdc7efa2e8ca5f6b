// A mailer stores a second file of a name it holds already under another name ("DUP.ZIP.1",
// "DUP.ZI0"), and its ticket still names the file as it was sent. The copy whose Size and Crc
// the ticket gives is taken under the ticket's name; without both nothing is guessed, and a file
// no ticket vouches for is never taken.

#include "intake/mailercopies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/intake/tickettestsupport.h"
#include "tests/support/board.h"
#include "tests/support/rawzip.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using tickettest::checklines;
using tickettest::filesin;
using tickettest::ticketbytes;

TEST(MailerCopies, AreTheNamesAMailerGivesASecondFile) {
  struct namecase {
    const char* candidate;
    const char* name;
    bool copy;
  };
  const namecase cases[] = {
      {"DUP.ZIP.1", "DUP.ZIP", true},
      {"dup.zip.12", "DUP.ZIP", true},
      {"DUP.ZI0", "DUP.ZIP", true},
      {"Dup.Zi9", "DUP.ZIP", true},
      {"README.3", "README", true},
      {"DUP.ZIP", "DUP.ZIP", false},
      {"DUP.ZIPX", "DUP.ZIP", false},
      {"DUP.ZIP.", "DUP.ZIP", false},
      {"DUP.ZIP.1A", "DUP.ZIP", false},
      {"DUP.ZA0", "DUP.ZIP", false},
      {"DUQ.ZI0", "DUP.ZIP", false},
      {"DUP.ZI", "DUP.ZIP", false},
      // Another day's nodelist is no copy of this one.
      {"NODELIST.124", "NODELIST.123", false},
  };
  for (const namecase& k : cases) {
    EXPECT_EQ(intake::ismailercopyname(k.candidate, k.name), k.copy)
        << k.candidate << " of " << k.name;
  }
}

std::string zipwith(const std::string& text) {
  testsupport::rawzip zip;
  zip.members.push_back(testsupport::storedmember("NEWS.TXT", text));
  return testsupport::writerawzip(zip).bytes;
}

struct copycase {
  const char* what;
  const char* ticname;
  const char* stored;  // the name the mailer gave the file
  bool checks;         // the ticket gives its Size and Crc
  bool otherbytes;     // those of another file
  const char* line;    // what the run says
  bool taken;
};

void PrintTo(const copycase& k, std::ostream* os) { *os << k.what; }

class MailerCopy : public testing::TestWithParam<copycase> {};

TEST_P(MailerCopy, IsTakenOnlyWhenItsTicketVouchesForIt) {
  const copycase& k = GetParam();
  testsupport::board b;
  const std::string bytes = zipwith("this week");
  b.put(k.stored, bytes);
  std::string extra = k.checks ? checklines(k.otherbytes ? zipwith("last week") : bytes) : "";
  const std::string ticket = ticketbytes("FIDONEWS", "DUP.ZIP", "This week", extra);
  b.put(k.ticname, ticket);

  auto result = b.stowit({}, false);
  EXPECT_NE(result.output.find(k.line), std::string::npos) << result.output;
  auto left = filesin(b.intake());
  if (k.taken) {
    EXPECT_TRUE(left.empty()) << result.output;
    auto records = tickettest::recordsbyname(b.filebasedat());
    ASSERT_EQ(records.count("DUP.ZIP"), 1u);
    EXPECT_NE(records["DUP.ZIP"].find("\\TARN\\DOWNLOAD\\DUP.ZIP"), std::string::npos);
    EXPECT_EQ(readfile(b.download() / "DUP.ZIP").substr(0, bytes.size() - 2),
              bytes.substr(0, bytes.size() - 2));
  } else {
    // The copy stays as it came; the ticket is set aside for its file, which never came.
    EXPECT_EQ(left[k.stored], bytes);
    std::string bad = std::string(k.ticname).substr(0, std::string(k.ticname).size() - 4) + ".BAD";
    EXPECT_EQ(left[bad], ticket);
    EXPECT_EQ(b.filebasedat(), "");
    EXPECT_NE(result.output.find("\nTicfile not found: DUP.ZIP"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tickets, MailerCopy,
    testing::Values(
        copycase{"NumberBehindTheName", "TK0002.TIC", "DUP.ZIP.1", true, false,
                 "\nDUP.ZIP.1 is TK0002.TIC's DUP.ZIP: taken as DUP.ZIP\n", true},
        copycase{"DigitForTheExtension", "TK0002.TIC", "DUP.ZI0", true, false,
                 "\nDUP.ZI0 is TK0002.TIC's DUP.ZIP: taken as DUP.ZIP\n", true},
        copycase{"NoSizeAndCrcToTell", "TK0002.TIC", "DUP.ZIP.1", false, false,
                 "\nDUP.ZIP.1 may be TK0002.TIC's DUP.ZIP, but the ticket gives no Size and Crc "
                 "to tell: left as it is\n",
                 false},
        copycase{"AnotherFilesSizeAndCrc", "TK0002.TIC", "DUP.ZIP.1", true, true,
                 "\nProcessing TIC TK0002.TIC", false}),
    [](const testing::TestParamInfo<copycase>& info) { return std::string(info.param.what); });

TEST(MailerCopy, ASetAsideTicketTakesItsFileArrivedUnderAnotherName) {
  testsupport::board b;
  const std::string bytes = zipwith("this week");
  b.put("TK0003.BAD", ticketbytes("FIDONEWS", "DUP.ZIP", "This week", checklines(bytes)));
  b.put("DUP.ZIP.2", bytes);
  auto result = b.stowit({}, false);
  EXPECT_TRUE(filesin(b.intake()).empty()) << result.output;
  EXPECT_EQ(tickettest::recordsbyname(b.filebasedat()).count("DUP.ZIP"), 1u);
}

TEST(MailerCopy, TwoFilesOfOneNameGiveOneRecordAndTheOtherWaitsWithItsTicket) {
  // Different files sent under one name: the file base can hold one of them; the other waits
  // whole, with its ticket, and a line says why.
  testsupport::board b;
  const std::string first = zipwith("first"), second = zipwith("second");
  b.put("DUP.ZIP", first);
  b.put("TK0001.TIC", ticketbytes("FIDONEWS", "DUP.ZIP", "First", checklines(first)));
  b.put("DUP.ZIP.1", second);
  b.put("TK0002.TIC", ticketbytes("FIDONEWS", "DUP.ZIP", "Second", checklines(second)));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    b.stowit({}, false);
    EXPECT_EQ(tickettest::recordsbyname(b.filebasedat()).size(), 1u);
    auto left = filesin(b.intake());
    ASSERT_EQ(left.size(), 2u);
    // Which came first is the directory's order; the other's ticket stays with it.
    bool firstwon = left.count("TK0002.TIC") == 1;
    EXPECT_EQ(left.count(firstwon ? "TK0002.TIC" : "TK0001.TIC"), 1u);
    const std::string& waiting = firstwon ? second : first;
    bool whole = false;
    for (const auto& [name, held] : left) {
      if (name.starts_with("DUP.ZIP") &&
          held.substr(0, waiting.size() - 2) == waiting.substr(0, waiting.size() - 2)) {
        whole = true;
      }
    }
    EXPECT_TRUE(whole) << "the other file is not whole in the intake folder";
  }
}

}  // namespace
