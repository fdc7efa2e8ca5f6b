// Whole runs of stowit where a ticket arrives before its file: the first run sets the ticket
// aside as ".BAD", and a later run that finds the file catalogues it as for any ticket and
// deletes the ".BAD". A set-aside ticket whose file is still missing, of unknown kind, or already
// in the file base is left as it is, and so is its file: no command touches either.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/intake/filesbbstestsupport.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using filesbbstest::dateof;
using filesbbstest::entrybytes;
using filesbbstest::recordbytes;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;
using tickettest::checklines;
using tickettest::contains;
using tickettest::filesin;
using tickettest::ticketbytes;

TEST(LateTicket, AFileThatComesAfterItsTicketIsCataloguedByTheNextRun) {
  board b;
  const std::string zip = filesbbstest::emptyzip();
  const std::string ticket = ticketbytes("SDSUTIL", "TOOL.ZIP", "Handy tool", checklines(zip));
  b.put("TK0001.TIC", ticket);

  // The set-aside ticket is met again in the same run, its file still missing: nothing more.
  auto first = b.stowit();
  EXPECT_EQ(first.output, "\nProcessing TIC TK0001.TIC\nTicfile not found: TOOL.ZIP");
  EXPECT_EQ(b.commands(),
            (std::vector<std::string>{"rename TK0001.TIC TK0001.BAD", "echo y | deldir test"}));
  EXPECT_EQ(filesin(b.intake()), (std::map<std::string, std::string>{{"TK0001.BAD", ticket}}));

  b.put("TOOL.ZIP", zip);  // the mailer's next session
  fs::remove(b.root() / "commands.log");
  auto second = b.stowit();
  EXPECT_EQ(second.output, "\nProcessing TIC TK0001.BAD");
  EXPECT_EQ(b.commands(), (std::vector<std::string>{
                              "\\tarn\\zipnote TOOL.ZIP \\tarn\\quorvale.asc",
                              "copy TOOL.ZIP \\TARN\\DOWNLOAD >NUL",
                              "erase TOOL.ZIP >NUL",
                              "echo y | deldir test",
                          }));
  EXPECT_TRUE(filesin(b.intake()).empty()) << "the .BAD ticket goes once its file is catalogued";
  fs::path stored = b.download() / "TOOL.ZIP";
  ASSERT_TRUE(fs::exists(stored));
  auto date = dateof(stored);
  EXPECT_EQ(b.filebasedat(), recordbytes({"TOOL.ZIP",
                                          static_cast<std::uint32_t>(fs::file_size(stored)),
                                          "SDS",
                                          "\\TARN\\DOWNLOAD\\TOOL.ZIP",
                                          date,
                                          "OBBS",
                                          {"Handy tool", "", "", "", ""}}));
  EXPECT_EQ(b.index('T'), entrybytes("TOOL.ZIP", "OBBS", 0, date.binary));

  // And a third run has nothing left to do.
  fs::remove(b.root() / "commands.log");
  auto third = b.stowit();
  EXPECT_EQ(third.output, "");
  EXPECT_EQ(b.commands(), (std::vector<std::string>{"echo y | deldir test"}));
}

TEST(LateTicket, ALateArchiveIsRepackedAsForAnyTicket) {
  board b;
  b.put("tk7.bad", ticketbytes("NODELIST", "TOOL.ARJ", "Late archive"));
  fs::copy_file(testsupport::fixture("fixtures/convert/METHOD1.ARJ"), b.intake() / "TOOL.ARJ");

  auto result = b.stowit();
  EXPECT_TRUE(contains(result.output, "\nProcessing TIC tk7.bad\nConverting ARJ to ZIP"))
      << result.output;
  auto commands = b.commands();
  for (const auto& command : commands) EXPECT_FALSE(contains(command, "rename")) << command;
  EXPECT_TRUE(filesin(b.intake()).empty()) << "ticket, archive and repack all gone";
  fs::path stored = b.download() / "TOOL.ZIP";
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(b.filebasedat(), recordbytes({"TOOL.ZIP",
                                          static_cast<std::uint32_t>(fs::file_size(stored)),
                                          "SDS",
                                          "\\TARN\\DOWNLOAD\\TOOL.ZIP",
                                          dateof(stored),
                                          "UPLD",
                                          {"Late archive", "", "", "", ""}}));
}

TEST(LateTicket, SetAsideTicketsThatCannotBeHandledStayWithTheirFiles) {
  board b;
  writefile(b.root() / "OUTSIDE.ZIP", filesbbstest::emptyzip());
  const std::map<std::string, std::string> tickets = {
      {"TK0001.BAD", ticketbytes("SDSUTIL", "GONE.ZIP", "Still missing")},
      {"TK0002.BAD", ticketbytes("SDSUTIL", "DUP.ZIP", "Catalogued since")},
      {"TK0003.BAD", ticketbytes("SDSUTIL", "OLD.ARJ", "Its ZIP catalogued since")},
      {"TK0004.BAD", ticketbytes("SDSUTIL", "NODELIST.123", "Unknown kind")},
      {"TK0005.BAD", "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile DUP.ZIP\r\n"},  // short
      {"TK0006.BAD", ticketbytes("SDSUTIL", "..\\OUTSIDE.ZIP", "Hostile")},
      // Old news whatever the file's bytes: a Crc and Size that no longer fit are not what keeps
      // it.
      {"TK0007.BAD",
       ticketbytes("SDSUTIL", "DUP.ZIP", "Catalogued, other bytes", "Size 1\r\nCrc 00000000\r\n")},
  };
  for (const auto& [name, bytes] : tickets) b.put(name, bytes);
  b.put("DUP.ZIP", filesbbstest::emptyzip());
  fs::copy_file(testsupport::fixture("fixtures/convert/METHOD1.ARJ"), b.intake() / "OLD.ARJ");
  b.put("NODELIST.123", "nodelist");
  // Already in the file base: DUP.ZIP itself, and the ZIP that OLD.ARJ would become.
  const std::string dupentry = entrybytes("DUP.ZIP", "OBBS", 0, 301104);
  const std::string oldentry = entrybytes("OLD.ZIP", "OBBS", 1, 301104);
  writefile(b.files() / "FILEBASE.D", dupentry);
  writefile(b.files() / "FILEBASE.O", oldentry);
  auto before = filesin(b.intake());

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> lines = {
      "\nProcessing TIC TK0002.BAD\nDUP.ZIP is already in the file base: TK0002.BAD kept\n",
      "\nProcessing TIC TK0003.BAD\nOLD.ZIP is already in the file base: TK0003.BAD kept\n",
      "\nProcessing TIC TK0004.BAD",
      "\nTK0005.BAD has fewer than five lines: left for a later run\n",
      "\nProcessing TIC TK0007.BAD\nDUP.ZIP is already in the file base: TK0007.BAD kept\n",
  };
  std::size_t printed = 0;
  for (const auto& line : lines) {
    EXPECT_TRUE(contains(result.output, line)) << result.output;
    printed += line.size();
  }
  EXPECT_EQ(result.output.size(), printed) << "nothing said of the others: " << result.output;
  // No stamp, no repack, no erase, no rename.
  EXPECT_EQ(b.commands(), (std::vector<std::string>{"echo y | deldir test"}));
  EXPECT_EQ(filesin(b.intake()), before);
  EXPECT_EQ(readfile(b.root() / "OUTSIDE.ZIP"), filesbbstest::emptyzip());
  EXPECT_EQ(b.index('D'), dupentry);
  EXPECT_EQ(b.index('O'), oldentry);
  EXPECT_EQ(b.filebasedat(), "");
  EXPECT_TRUE(filesin(b.download()).empty());
}

TEST(LateTicket, ANewTicketAndASetAsideOneForTheSameFile) {
  // The new ticket comes first and takes the file; the old one then finds it gone and stays.
  board b;
  const std::string old = ticketbytes("NODELIST", "ONE.ZIP", "Old");
  b.put("TK0001.BAD", old);
  b.put("TK0002.TIC", ticketbytes("SDSUTIL", "ONE.ZIP", "New"));
  b.put("ONE.ZIP", filesbbstest::emptyzip());

  auto result = b.stowit();
  EXPECT_EQ(result.output, "\nProcessing TIC TK0002.TIC");
  EXPECT_EQ(filesin(b.intake()), (std::map<std::string, std::string>{{"TK0001.BAD", old}}));
  auto records = tickettest::recordsbyname(b.filebasedat());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records["ONE.ZIP"].substr(13 + 4 + 26 + 2 + 41 + 9 + 9 + 2, 4), "OBBS");
}

}  // namespace
