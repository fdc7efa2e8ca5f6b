// Whole runs of stowit on a temporary board with tickets: the ARJ road of one ticketed file byte
// for byte, area tags, tickets read by position and each line's text ending at a zero byte,
// files of unknown kind left with their ticket, missing files set aside as ".BAD" without losing
// an earlier one, duplicates, hostile names, short tickets, and names that only look like
// tickets.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/intake/filesbbstestsupport.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using filesbbstest::dateof;
using filesbbstest::entrybytes;
using filesbbstest::expectedrecord;
using filesbbstest::recordbytes;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;
using testsupport::zipcomment;
using testsupport::zipmembers;
using tickettest::contains;
using tickettest::filesin;
using tickettest::recordsbyname;
using tickettest::ticketbytes;

TEST(TicketPass, ArjExampleRepackedCataloguedAndTicketDeleted) {
  board b;
  b.put("TK0001.TIC", ticketbytes("SDSUTIL", "TOOL.ARJ", "Handy tool"));
  // The archive is stored under the name that the ticket gives, since the pass looks for the file
  // by that name.
  fs::copy_file(testsupport::fixture("fixtures/convert/METHOD1.ARJ"), b.intake() / "TOOL.ARJ");

  auto result = b.stowit({"-tFILES", "-sSYSOP"});
  EXPECT_EQ(result.status, 0);
  // Between the two the unpacker and the packer write their own lines.
  const std::string head = "\nProcessing TIC TK0001.TIC\nConverting ARJ to ZIP";
  const std::string tail = "\nNew ZIP filename TOOL.ZIP";
  // Searching backwards from position 0 can match at the very start and nowhere else, so this asks
  // whether the output begins with head.
  EXPECT_EQ(result.output.rfind(head, 0), 0u) << result.output;
  // Without this guard the subtraction below would wrap on a short output and substr would throw.
  ASSERT_GE(result.output.size(), tail.size());
  EXPECT_EQ(result.output.substr(result.output.size() - tail.size()), tail) << result.output;
  // The order carries the meaning: the work folder is cleared before the archive is unpacked, the
  // new ZIP is stamped before it is copied to the download folder, and the intake copy is erased
  // after that. The folder is cleared once more at the end. No command removes TOOL.ARJ or the
  // ticket, so the pass deletes those two without the shell.
  EXPECT_EQ(b.commands(), (std::vector<std::string>{
                              "echo y | deldir test",
                              "md test",
                              "arj e TOOL.ARJ test\\",
                              "pkzip -mpr TOOL.ZIP test\\*.*",
                              "\\tarn\\zipnote TOOL.ZIP \\tarn\\quorvale.asc",
                              "copy TOOL.ZIP \\TARN\\DOWNLOAD >NUL",
                              "erase TOOL.ZIP >NUL",
                              "echo y | deldir test",
                          }));

  EXPECT_TRUE(filesin(b.intake()).empty());  // ticket, archive and repack all gone
  fs::path zip = b.download() / "TOOL.ZIP";
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_EQ(zipmembers(zip),
            (std::map<std::string, std::string>{
                {"README.TXT", readfile(testsupport::fixture("fixtures/convert/README.TXT"))},
                {"DATA.BIN", readfile(testsupport::fixture("fixtures/convert/DATA.BIN"))},
            }));
  // The ZIP that is stored carries the board's comment, which shows that the stamped file was
  // copied and not an earlier state of it.
  EXPECT_EQ(zipcomment(zip), board::comment());

  auto date = dateof(zip);
  // The record gives the size and date of the stored ZIP, not of the ARJ that arrived, so both are
  // taken from the file on disk.
  EXPECT_EQ(b.filebasedat(), recordbytes({"TOOL.ZIP",
                                          static_cast<std::uint32_t>(fs::file_size(zip)),
                                          "SDS",
                                          "\\TARN\\DOWNLOAD\\TOOL.ZIP",
                                          date,
                                          "OBBS",
                                          {"Handy tool", "", "", "", ""}}));
  // The index of the name's first letter holds a single entry, which points to record 0 because
  // the file base was empty before.
  EXPECT_EQ(b.index('T'), entrybytes("TOOL.ZIP", "OBBS", 0, date.binary));
  EXPECT_EQ(b.checkfilebase().status, 0);
}

TEST(TicketPass, AreaTagFromTheTicketTagAndSourceUnused) {
  // One ticket per area; each file's first letter has its own index, so record numbers show.
  struct areacase {
    std::string area;
    std::string file;
    std::string tag;
  };
  // Only the exact capitals SDS at the start lead to OBBS: a lower-case area, a mixed one such as
  // SDsUTIL and one of two letters all get UPLD.
  const std::vector<areacase> cases = {
      {"SDSUTIL", "A.ZIP", "OBBS"}, {"SDS", "B.ZIP", "OBBS"}, {"NODELIST", "C.ZIP", "UPLD"},
      {"sdsutil", "D.ZIP", "UPLD"}, {"SD", "E.ZIP", "UPLD"},  {"SDsUTIL", "F.ZIP", "UPLD"},
  };
  board b;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The area is repeated in the description, so a record that took its text from another ticket
    // would not match.
    b.put("TK" + std::to_string(i) + ".TIC",
          ticketbytes(cases[i].area, cases[i].file, "Area " + cases[i].area));
    b.put(cases[i].file, filesbbstest::emptyzip());
  }

  auto result = b.stowit({"-tFILES", "-sSYSOP"});
  EXPECT_EQ(result.status, 0);
  auto records = recordsbyname(b.filebasedat());
  // Stops here when a record is missing, because the lookups by name below would quietly add empty
  // ones to the map.
  ASSERT_EQ(records.size(), cases.size());
  std::string dat = b.filebasedat();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    fs::path stored = b.download() / c.file;
    ASSERT_TRUE(fs::exists(stored));
    auto date = dateof(stored);
    // FILES and SYSOP from the command line appear nowhere in the record: the tag follows the
    // ticket's area, and the source is SDS even for NODELIST and the lower-case area.
    EXPECT_EQ(records[c.file], recordbytes({c.file,
                                            static_cast<std::uint32_t>(fs::file_size(stored)),
                                            "SDS",
                                            "\\TARN\\DOWNLOAD\\" + c.file,
                                            date,
                                            c.tag,
                                            {"Area " + c.area, "", "", "", ""}}));
    // Records are 338 bytes long, so the offset of a record divided by 338 is its number: one
    // found at 676 is number 2. It is looked up and not assumed, since the tickets are taken in
    // the order in which the folder lists them.
    auto number = static_cast<std::int32_t>(dat.find(records[c.file]) / 338);
    // As no two files share a first letter, the whole index file is one entry and can be compared
    // byte for byte.
    EXPECT_EQ(b.index(c.file[0]), entrybytes(c.file, c.tag, number, date.binary));
  }
  EXPECT_TRUE(filesin(b.intake()).empty());
}

TEST(TicketPass, TicketsReadByPosition) {
  const std::string hundred = "Area SDS" + std::string(92, 'X');
  struct layoutcase {
    const char* what;
    std::string ticket;
    std::string tag;
    std::string description;
  };
  const std::vector<layoutcase> cases = {
      {"keywords in another order: line 4 is the name, line 1 the area, line 5 the description",
       "Desc Handy tool\r\nFrom 1:2/4\r\nOrigin 1:2/3\r\nFile TOOL.ZIP\r\nArea SDSUTIL\r\n", "UPLD",
       "SDSUTIL"},
      {"a first line of 100 characters: the name is on the ticket's third line",
       hundred + "\r\nOrigin 1:2/3\r\nFile TOOL.ZIP\r\nDesc Handy tool\r\n", "OBBS", "Handy tool"},
      {"'Desc' with nothing after it", "Area SDSUTIL\r\nO\r\nF\r\nFile TOOL.ZIP\r\nDesc\r\n",
       "OBBS", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a board of its own: the file name is the same throughout, and a second
    // TOOL.ZIP would meet the one already catalogued.
    board b;
    b.put("TK0001.TIC", c.ticket);
    b.put("TOOL.ZIP", filesbbstest::emptyzip());
    auto result = b.stowit();
    // The whole output is this one line, so a file that is found and stored as it is brings no
    // message of its own.
    EXPECT_EQ(result.output, "\nProcessing TIC TK0001.TIC");
    fs::path stored = b.download() / "TOOL.ZIP";
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(b.filebasedat(), recordbytes({"TOOL.ZIP",
                                            static_cast<std::uint32_t>(fs::file_size(stored)),
                                            "SDS",
                                            "\\TARN\\DOWNLOAD\\TOOL.ZIP",
                                            dateof(stored),
                                            c.tag,
                                            {c.description, "", "", "", ""}}));
    EXPECT_TRUE(filesin(b.intake()).empty());
  }
}

TEST(TicketPass, AZeroByteEndsALineAndBlanksAfterTheNameAreNotPartOfIt) {
  using namespace std::string_literals;
  struct zerocase {
    std::string file;
    std::string ticket;
    std::string tag;
    std::string description;
  };
  const std::vector<zerocase> cases = {
      {"ONE.ZIP", "Area SDSUTIL\0junk\r\nO\r\nF\r\nFile ONE.ZIP\0junk\r\nDesc Handy\0 junk\r\n"s,
       "OBBS", "Handy"},
      {"TWO.ZIP", "Area SD\0SUTIL\r\nO\0\r\nF\r\nFile TWO.ZIP  \t \r\nDesc \0Hidden\r\n"s, "UPLD",
       ""},
      {"THREE.ZIP", "\0Area SDSUTIL\r\nO\r\nF\r\nFile THREE.ZIP\t\r\n\0Desc Hidden\r\n"s, "UPLD",
       ""},
  };
  board b;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    b.put("TK" + std::to_string(i) + ".TIC", cases[i].ticket);
    b.put(cases[i].file, filesbbstest::emptyzip());
  }

  auto result = b.stowit();
  // A name that kept its trailing blanks or the junk behind the zero byte would match no file and
  // bring this message.
  EXPECT_FALSE(contains(result.output, "Ticfile not found")) << result.output;
  EXPECT_TRUE(filesin(b.intake()).empty());
  auto records = recordsbyname(b.filebasedat());
  // Needed before the lookups below, which would add an empty record for a missing name.
  ASSERT_EQ(records.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path stored = b.download() / c.file;
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(records[c.file], recordbytes({c.file,
                                            static_cast<std::uint32_t>(fs::file_size(stored)),
                                            "SDS",
                                            "\\TARN\\DOWNLOAD\\" + c.file,
                                            dateof(stored),
                                            c.tag,
                                            {c.description, "", "", "", ""}}));
  }
}

TEST(TicketPass, UnknownKindLowerCaseAndFailedRepackAreLeftWithTheirTicket) {
  board b;
  b.put("TK0001.TIC", ticketbytes("SDSUTIL", "NODELIST.123", "Nodelist"));
  b.put("NODELIST.123", "nodelist");
  b.put("TK0002.TIC", ticketbytes("SDSUTIL", "tool.zip", "Lower case"));
  b.put("tool.zip", filesbbstest::emptyzip());
  b.put("TK0003.TIC", ticketbytes("SDSUTIL", "BROKEN.ARJ", "Damaged"));
  // The ARJ is of a known kind, so its conversion does start; the damage shows in the course of
  // the repack.
  fs::copy_file(testsupport::fixture("fixtures/convert/DAMAGED.ARJ"), b.intake() / "BROKEN.ARJ");
  // A Crc and Size that do not fit change nothing for a kind that stays anyway: nothing is said.
  b.put("TK0004.TIC",
        ticketbytes("SDSUTIL", "NODELIST.124", "Nodelist", "Size 1\r\nCrc 00000000\r\n"));
  b.put("NODELIST.124", "nodelist");
  // Taken before the run, so the comparison at the end covers the contents of each file and ticket
  // as well as their names.
  auto before = filesin(b.intake());

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0001.TIC")) << result.output;
  EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0002.TIC")) << result.output;
  EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0003.TIC\nConverting ARJ to ZIP"))
      << result.output;
  EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0004.TIC")) << result.output;
  // The line for a Crc or Size that differs would begin with the file's name, so its absence shows
  // that the stated values are not held against a file of this kind.
  EXPECT_FALSE(contains(result.output, "NODELIST.124")) << result.output;
  EXPECT_FALSE(contains(result.output, "Ticfile not found")) << result.output;
  // The failed conversion may leave commands of its own in the list, so the test rules out certain
  // words and does not compare the whole: nothing is copied, erased or renamed, and the two
  // unknown kinds reach no command line.
  for (const auto& command : b.commands()) {
    EXPECT_FALSE(contains(command, "NODELIST") || contains(command, "tool.zip") ||
                 contains(command, "copy") || contains(command, "erase") ||
                 contains(command, "rename"))
        << command;
  }
  EXPECT_EQ(filesin(b.intake()), before);
  EXPECT_TRUE(filesin(b.download()).empty());
  EXPECT_EQ(b.filebasedat(), "");
}

TEST(TicketPass, MissingFileSetAsideAsBadWithoutLosingAnEarlierOne) {
  // With the recording shell and with the built-in interpreter: the rename must really happen.
  for (bool recordcommands : {true, false}) {
    SCOPED_TRACE(recordcommands ? "recording shell" : "built-in interpreter");
    board b;
    const std::string first = ticketbytes("SDSUTIL", "TOOL.ZIP", "Not there");
    const std::string lower = ticketbytes("SDSUTIL", "GONE.ZIP", "Not there either");
    const std::string again = ticketbytes("SDSUTIL", "LOST.ZIP", "Set aside before");
    b.put("TK0001.TIC", first);
    // Together with TK2.TIC below this needs a file system that tells names apart by case;
    // elsewhere the two would be one file.
    b.put("tk2.tic", lower);
    b.put("TK0003.TIC", again);
    // This file takes the name that TK0003.TIC would get. A rename over it would lose a ticket, so
    // TK0003.TIC has to stay as it is.
    b.put("TK0003.BAD", "the earlier ticket");
    // A short ticket left for later, which "tk2.TIC" would match as well as the lower-case one.
    b.put("TK2.TIC", "Area SDSUTIL\r\n");

    auto result = b.stowit({}, recordcommands);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0001.TIC\nTicfile not found: TOOL.ZIP"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "\nProcessing TIC tk2.tic\nTicfile not found: GONE.ZIP"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0003.TIC\nTicfile not found: LOST.ZIP"))
        << result.output;
    if (recordcommands) {
      auto commands = b.commands();
      // The folder's order decides which ticket is renamed first, so the commands are sorted
      // before they are compared.
      std::sort(commands.begin(), commands.end());
      // There is no rename for TK0003, whose new name is taken, so the clash is noticed before a
      // command is given. The lower-case ticket is named as the folder spells it.
      EXPECT_EQ(commands,
                (std::vector<std::string>{"echo y | deldir test", "rename TK0001.TIC TK0001.BAD",
                                          "rename tk2.tic tk2.BAD"}));
    }
    // The contents tell which ticket went where: tk2.BAD holds the text of the lower-case ticket,
    // so TK2.TIC was not renamed in its place.
    EXPECT_EQ(filesin(b.intake()), (std::map<std::string, std::string>{
                                       {"TK0001.BAD", first},
                                       {"tk2.BAD", lower},
                                       {"TK0003.TIC", again},
                                       {"TK0003.BAD", "the earlier ticket"},
                                       {"TK2.TIC", "Area SDSUTIL\r\n"},
                                   }));
    EXPECT_EQ(b.filebasedat(), "");
  }
}

// The first ticket to be handled takes the file out of the intake folder, so the other one is
// treated like a ticket whose file did not come and is set aside.
TEST(TicketPass, SecondTicketForOneFileFindsItGone) {
  board b;
  b.put("TK0001.TIC", ticketbytes("SDSUTIL", "ONE.ZIP", "First"));
  b.put("TK0002.TIC", ticketbytes("NODELIST", "ONE.ZIP", "Second"));
  b.put("ONE.ZIP", filesbbstest::emptyzip());

  auto result = b.stowit();
  auto left = filesin(b.intake());
  // The directory's order decides which ticket comes first.
  ASSERT_EQ(left.size(), 1u);
  const std::string bad = left.begin()->first;
  ASSERT_TRUE(bad == "TK0001.BAD" || bad == "TK0002.BAD") << bad;
  // The ticket set aside is the one that lost, so a .BAD of the second means that the first was
  // catalogued.
  const bool firstwon = bad == "TK0002.BAD";
  EXPECT_EQ(left.begin()->second, firstwon ? ticketbytes("NODELIST", "ONE.ZIP", "Second")
                                           : ticketbytes("SDSUTIL", "ONE.ZIP", "First"));
  EXPECT_TRUE(contains(result.output, "\nTicfile not found: ONE.ZIP")) << result.output;
  auto records = recordsbyname(b.filebasedat());
  ASSERT_EQ(records.size(), 1u);
  // The fields before the tag add up to 106 bytes, so its four characters stand at 106 to 109 of
  // the 338-byte record.
  const std::size_t idoffset = 13 + 4 + 26 + 2 + 41 + 9 + 9 + 2;  // file to freefile
  // The two tickets differ in area, and so in tag: OBBS in the record proves that it came from the
  // SDSUTIL ticket, UPLD that it came from the NODELIST one.
  EXPECT_EQ(records["ONE.ZIP"].substr(idoffset, 4), firstwon ? "OBBS" : "UPLD");
  EXPECT_TRUE(fs::exists(b.download() / "ONE.ZIP"));
}

TEST(TicketPass, FileAlreadyCataloguedIsErasedAfterItsRepack) {
  // The same archive a second time: its repack holds the members of the ZIP stored from it.
  board b;
  b.put("TK0001.TIC", ticketbytes("SDSUTIL", "TOOL.ARJ", "Handy tool"));
  fs::copy_file(testsupport::fixture("fixtures/convert/METHOD1.ARJ"), b.intake() / "TOOL.ARJ");
  // The first run has to succeed, since the second is about meeting what it stored.
  ASSERT_EQ(b.stowit().status, 0);
  // State after the first run, held to show that the second changes neither the file base nor the
  // index nor the stored ZIP.
  const std::string dat = b.filebasedat();
  const std::string entry = b.index('T');
  const std::string stored = readfile(b.download() / "TOOL.ZIP");
  ASSERT_EQ(dat.size(), 338u);
  // The description differs from the first one, so a record rewritten from this ticket would show
  // up in the comparison with dat.
  b.put("TK0002.TIC", ticketbytes("SDSUTIL", "TOOL.ARJ", "Handy tool, again"));
  fs::copy_file(testsupport::fixture("fixtures/convert/METHOD1.ARJ"), b.intake() / "TOOL.ARJ");

  auto result = b.stowit();
  auto commands = b.commands();
  // Guards the subtractions below, which would wrap on a shorter list.
  ASSERT_GE(commands.size(), 3u);
  // The commands are counted from the end, so those of the first run cannot disturb the check. The
  // erase follows the stamp directly: the new ZIP is made and stamped in full before it is
  // dropped, and no copy to the download folder comes in between.
  EXPECT_EQ(commands[commands.size() - 3], "\\tarn\\zipnote TOOL.ZIP \\tarn\\quorvale.asc");
  EXPECT_EQ(commands[commands.size() - 2], "erase TOOL.ZIP >NUL");
  EXPECT_EQ(commands.back(), "echo y | deldir test");
  // The repack, the ARJ and the ticket are all gone: a file that the board already has counts as
  // dealt with, so nothing waits for a later run.
  EXPECT_TRUE(filesin(b.intake()).empty());
  EXPECT_EQ(filesin(b.download()), (std::map<std::string, std::string>{{"TOOL.ZIP", stored}}));
  EXPECT_EQ(b.filebasedat(), dat);
  EXPECT_EQ(b.index('T'), entry);
}

TEST(TicketPass, HostileNamesAreNeverUsed) {
  // Each name, present or not, would steer a path or a command line: the ticket is set aside.
  const std::vector<std::string> names = {
      "..\\OUTSIDE.ZIP",
      "../OUTSIDE.ZIP",
      "C:OUTSIDE.ZIP",
      "\\OUTSIDE.ZIP",
      "/etc/passwd",
      "..",
      "A|B.ZIP",
      "X;Y.ZIP",
      "A>B.ZIP",
      "TOOLONGNAME.ZIP",
      "SPACE .ZIP",
      "*.ZIP",
      "",
  };
  board b;
  // A name with ".." that was followed would lead here, so this file must be unchanged and not
  // catalogued after the run.
  writefile(b.root() / "OUTSIDE.ZIP", "bait beside the intake folder");
  // These four do exist in the intake folder under the names that their tickets give. They are
  // refused for the name itself and not because nothing was found.
  b.put("A|B.ZIP", filesbbstest::emptyzip());
  b.put("X;Y.ZIP", filesbbstest::emptyzip());
  b.put("TOOLONGNAME.ZIP", filesbbstest::emptyzip());
  b.put("SPACE .ZIP", filesbbstest::emptyzip());
  std::map<std::string, std::string> tickets;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string base = "TK" + std::to_string(i);
    tickets[base] = ticketbytes("SDSUTIL", names[i], "Hostile");
    b.put(base + ".TIC", tickets[base]);
  }
  // Ticket names no DOS folder holds never reach the rename command line.
  b.put("TK;X.TIC", ticketbytes("SDSUTIL", "MISSING.ZIP", "Odd ticket name"));
  // Ten characters before the dot are over the eight that DOS allows. Both odd tickets name a
  // missing file, which would call for a rename if they were taken up at all.
  b.put("TKLONGNAME.TIC", ticketbytes("SDSUTIL", "MISSING.ZIP", "Long ticket name"));
  auto before = filesin(b.intake());

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string base = "TK" + std::to_string(i);
    // A refused name is reported in the same words as a missing file and printed as the ticket has
    // it.
    EXPECT_TRUE(contains(result.output,
                         "\nProcessing TIC " + base + ".TIC\nTicfile not found: " + names[i]))
        << names[i];
    EXPECT_EQ(readfile(b.intake() / (base + ".BAD")), tickets[base]) << names[i];
    EXPECT_FALSE(fs::exists(b.intake() / (base + ".TIC"))) << names[i];
  }
  // The two odd ticket names are passed over in silence, without even the line that announces a
  // ticket.
  EXPECT_FALSE(contains(result.output, "TK;X")) << result.output;
  EXPECT_FALSE(contains(result.output, "TKLONGNAME")) << result.output;
  for (const auto& command : b.commands()) {
    // Besides the clearing of the work folder there are renames alone, so no hostile name led to a
    // copy, a stamp or an erase.
    EXPECT_TRUE(command == "echo y | deldir test" || command.rfind("rename TK", 0) == 0) << command;
    // A semicolon would come from TK;X or X;Y, and LONGNAME from TKLONGNAME or TOOLONGNAME, so
    // these two searches cover odd ticket names and odd file names alike.
    EXPECT_FALSE(contains(command, ";") || contains(command, "LONGNAME")) << command;
  }
  for (const char* stays :
       {"A|B.ZIP", "X;Y.ZIP", "TOOLONGNAME.ZIP", "SPACE .ZIP", "TK;X.TIC", "TKLONGNAME.TIC"}) {
    EXPECT_EQ(readfile(b.intake() / stays), before[stays]) << stays;
  }
  EXPECT_EQ(readfile(b.root() / "OUTSIDE.ZIP"), "bait beside the intake folder");
  EXPECT_TRUE(filesin(b.download()).empty());
  EXPECT_EQ(b.filebasedat(), "");
}

TEST(TicketPass, ShortTicketsAndNamesThatOnlyLookLikeTicketsAreLeftAlone) {
  board b;
  // The mailer may still be writing these: nothing is done, and each says that it waits.
  b.put("TK0001.TIC", "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile TOOL.ZIP\r\n");
  b.put("TK0002.TIC",
        "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile GONE.ZIP\r\n\x1A"
        "Desc x\r\n");
  b.put("TK0003.TIC", "");
  // Hidden, a folder, and names outside the pattern.
  b.put(".TK0004.TIC", ticketbytes("SDSUTIL", "TOOL.ZIP", "Hidden"));
  // A folder whose name fits the pattern of a ticket must be neither opened as one nor renamed.
  fs::create_directories(b.intake() / "TK0005.TIC");
  writefile(b.intake() / "TK0005.TIC" / "TOOL.ZIP", "inside a folder");
  b.put("XTK0006.TIC", ticketbytes("SDSUTIL", "TOOL.ZIP", "Other prefix"));
  b.put("TK0007.TXT", ticketbytes("SDSUTIL", "TOOL.ZIP", "Other extension"));
  b.put("TOOL.ZIP", filesbbstest::emptyzip());
  auto before = filesin(b.intake());

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);
  // One line each, in the order the folder lists them; nothing for the names that are no tickets.
  std::vector<std::string> lines;
  std::istringstream output(result.output);
  for (std::string line; std::getline(output, line);) {
    // The messages have line breaks on both sides, so splitting the output leaves empty strings
    // between them.
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TK0001.TIC has fewer than five lines: left for a later run",
                       "TK0002.TIC has fewer than five lines: left for a later run",
                       "TK0003.TIC has fewer than five lines: left for a later run",
                   }))
      << result.output;
  // Each message is its text with a line break before and after it, and the three texts are
  // equally long. The total therefore rules out stray blank lines, which the loop above would have
  // dropped.
  EXPECT_EQ(result.output.size(), 3 * (2 + lines.front().size())) << result.output;
  EXPECT_EQ(b.commands(), (std::vector<std::string>{"echo y | deldir test"}));
  EXPECT_EQ(filesin(b.intake()), before);
  // Asked for by itself to show that the entry is still a folder under its old name.
  EXPECT_TRUE(fs::is_directory(b.intake() / "TK0005.TIC"));
  EXPECT_EQ(b.filebasedat(), "");
}

}  // namespace
