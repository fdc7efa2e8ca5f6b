// Hostile names of tickets themselves: the directory search hands over whatever names the
// intake folder holds, and the pass then opens, renames and deletes by that name. A ticket name
// with separators, blanks, operators or wildcards must neither reach outside the intake folder
// nor touch another ticket or file there, whether it arrived as ".TIC" or lies set aside as
// ".BAD".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/hostile/hostilesupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"

namespace {

using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;
namespace fs = std::filesystem;
using hostiletest::snapshot;

struct ticketname {
  const char* label;
  std::string name;
};

const std::vector<ticketname> ticketnames = {
    {"climbsout", "TK\\..\\..\\BAIT.TIC"},
    {"climbsintofilebase", "TK\\..\\..\\TARN\\FILES\\BAIT.TIC"},
    {"blanks", "TK KEEP.ZIP X.TIC"},
    {"ampersand", "TK&erase KEEP.TIC"},
    {"redirect", "TK>KEEP.TIC"},
    {"pipe", "TK|KEEP.TIC"},
    {"star", "TK*.TIC"},
    {"question", "TK??????.TIC"},
    {"drive", "TKC:\\BAIT.TIC"},
    {"above127", "TK\xC9\xFF.TIC"},
};

enum class names { missingfile, presentfile };

struct ticketcase {
  ticketname ticket;
  names file;
  bool setaside;  // the same name with ".BAD" for ".TIC"
};

std::vector<ticketcase> allcases() {
  std::vector<ticketcase> cases;
  for (const auto& t : ticketnames) {
    for (bool setaside : {false, true}) {
      ticketname named = t;
      if (setaside) named.name.replace(named.name.size() - 4, 4, ".BAD");
      cases.push_back({named, names::missingfile, setaside});
      cases.push_back({named, names::presentfile, setaside});
    }
  }
  return cases;
}

void PrintTo(const ticketcase& c, std::ostream* out) {
  *out << testing::PrintToString(c.ticket.name);
}

std::string casename(const testing::TestParamInfo<ticketcase>& info) {
  return std::string(info.param.ticket.label) + (info.param.setaside ? "_setaside" : "") +
         (info.param.file == names::missingfile ? "_missingfile" : "_presentfile");
}

std::string ticket(const std::string& file) {
  return "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile " + file +
         "\r\nDesc Hostile ticket\r\n";
}

class HostileTicket : public testing::TestWithParam<ticketcase> {};

TEST_P(HostileTicket, TouchesOnlyItself) {
  const ticketcase& c = GetParam();
  board b;
  // A folder named TK lets "TK\..\.." resolve; bait tickets where those names lead, naming the
  // same file as the hostile ticket so that following the name would reach the delete.
  fs::create_directories(b.intake() / "TK");
  for (const char* bait : {"BAIT.TIC", "BAIT.BAD"}) {
    writefile(b.root() / bait, ticket("HOSTILE.ZIP"));
    writefile(b.files() / bait, ticket("HOSTILE.ZIP"));
  }
  loadtest::makezip(b.root() / "BAIT.ZIP", "BAIT.TXT", "bait");
  // Neighbours in the intake folder: an unlisted file, and a sound ticket with its file.
  loadtest::makezip(b.intake() / "KEEP.ZIP", "KEEP.TXT", "not named by any ticket");
  writefile(b.intake() / "KEEP.TIC", "not a ticket name the search matches");
  loadtest::makezip(b.intake() / "LEGIT.ZIP", "LEGIT.TXT", "a sound upload");
  writefile(b.intake() / "TK000002.TIC", ticket("LEGIT.ZIP"));
  if (c.file == names::presentfile)
    loadtest::makezip(b.intake() / "HOSTILE.ZIP", "H.TXT", "named by the hostile ticket");
  writefile(b.intake() / c.ticket.name, ticket("HOSTILE.ZIP"));

  const std::vector<std::string> boardfolders = {"intake",
                                                 "tarn/download",
                                                 "tarn/files/FILEBASE.DAT",
                                                 "tarn/files/FILEBASE.L",
                                                 "tarn/files/FILEBASE.H",
                                                 "commands.log"};
  auto around = snapshot(b.root(), boardfolders);
  std::string keepzip = readfile(b.intake() / "KEEP.ZIP");
  std::string keeptic = readfile(b.intake() / "KEEP.TIC");

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);

  EXPECT_EQ(snapshot(b.root(), boardfolders), around)
      << "something outside the intake folder changed";
  EXPECT_EQ(readfile(b.intake() / "KEEP.ZIP"), keepzip);
  EXPECT_EQ(readfile(b.intake() / "KEEP.TIC"), keeptic);
  EXPECT_TRUE(fs::is_directory(b.intake() / "TK"));
  // The sound ticket is handled as if the hostile one were not there.
  EXPECT_FALSE(fs::exists(b.intake() / "TK000002.TIC"));
  EXPECT_FALSE(fs::exists(b.intake() / "TK000002.BAD"));
  EXPECT_TRUE(fs::exists(b.download() / "LEGIT.ZIP"));
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
  EXPECT_TRUE(loadtest::indexed(base, "LEGIT.ZIP"));
  // A set-aside ticket is never renamed again.
  if (c.setaside) {
    for (const auto& command : b.commands())
      EXPECT_EQ(command.find("rename"), std::string::npos) << command;
  }
  // Whatever became of the hostile ticket, the file it names is not lost.
  if (c.file == names::presentfile) {
    EXPECT_TRUE(
        fs::exists(b.intake() / "HOSTILE.ZIP") ||
        (fs::exists(b.download() / "HOSTILE.ZIP") && loadtest::indexed(base, "HOSTILE.ZIP")));
  }
}

INSTANTIATE_TEST_SUITE_P(TicketNames, HostileTicket, testing::ValuesIn(allcases()), casename);

}  // namespace
