// Whole runs of stowit on tickets that state their file's "Crc" and "Size": a file that matches
// is catalogued; a damaged or half-received one stays with its ticket, untouched (not even
// stamped), with one line that says what differs, until a later run finds it whole. Keywords in
// any case, values that cannot be read, a text file checked before its repack, and a long
// ticket of which only the first 64 KB are looked at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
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
using filesbbstest::recordbytes;
using testsupport::board;
using testsupport::readfile;
using tickettest::checklines;
using tickettest::contains;
using tickettest::crchex;
using tickettest::filesin;
using tickettest::ticketbytes;

// A small ZIP whose bytes differ from file to file, so that each has a CRC of its own.
std::string zipof(const std::string& text) {
  // Signature, sixteen zero bytes and a two-byte comment length make the 22-byte end record of an
  // empty ZIP, and the text follows as its archive comment: zipof("TOOL") has 22 + 4 = 26 bytes.
  // The length goes into a single byte with a zero behind it, so the text must stay below 256
  // characters.
  return std::string("PK\x05\x06", 4) + std::string(16, '\0') +
         std::string(1, static_cast<char>(text.size())) + std::string(1, '\0') + text;
}

// All the tickets run on one board in a single pass, so a value carried over from one ticket to
// the next would show up as a refused file.
TEST(TicketCheck, AMatchingFileIsCataloguedWhateverCaseTheKeywordsAreIn) {
  struct matchcase {
    std::string file;
    std::string lines;  // the check lines, %C for the CRC and %S for the size
  };
  const std::vector<matchcase> cases = {
      {"A.ZIP", "Size %S\r\nCrc %C\r\n"},
      {"B.ZIP", "SIZE %S\r\nCRC %C\r\n"},
      {"C.ZIP", "size %S\r\ncrc %c\r\n"},  // lower-case hex digits too
      {"D.ZIP", "Crc %C\r\n"},             // either line alone
      {"E.ZIP", "Size %S\r\n"},
      {"F.ZIP", "Crc\t%C  \r\nPath 1:2/3\r\nSize\t %S\r\n"},
      {"G.ZIP", "Crc %C\r\nCrc 00000000\r\nSize %S\r\nSize 1\r\n"},  // the first counts
      {"H.ZIP", ""},                                                 // no lines: as before
  };
  board b;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string zip = zipof(c.file);
    std::string crc = crchex(zip), lower = crc;
    // The cast to unsigned char comes first because std::tolower is undefined for a negative char
    // value.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string lines = c.lines;
    for (auto [mark, value] : {std::pair<std::string, std::string>{"%C", crc},
                               {"%c", lower},
                               {"%S", std::to_string(zip.size())}}) {
      // Searching again from the front comes to an end because the values put in hold hex digits
      // or decimal digits and no percent sign.
      for (auto at = lines.find(mark); at != std::string::npos; at = lines.find(mark))
        lines.replace(at, 2, value);
    }
    b.put("TK" + std::to_string(i) + ".TIC", ticketbytes("SDSUTIL", c.file, "Checked", lines));
    b.put(c.file, zip);
  }

  auto result = b.stowit();
  // The word is part of the line printed for a refused file, so a single refusal fails here and
  // shows the whole output.
  EXPECT_FALSE(contains(result.output, "kept")) << result.output;
  EXPECT_TRUE(filesin(b.intake()).empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path stored = b.download() / c.file;
    ASSERT_TRUE(fs::exists(stored));
    // The stamp puts the board's comment in place of the file's own and so changes the bytes: a
    // check made after it would compare the wrong file.
    EXPECT_EQ(testsupport::zipcomment(stored), board::comment());  // stamped after the check
  }
  EXPECT_EQ(tickettest::recordsbyname(b.filebasedat()).size(), cases.size());
}

TEST(TicketCheck, ADifferenceKeepsFileAndTicketUntouched) {
  const std::string zip = zipof("TOOL");
  const std::string crc = crchex(zip);
  const std::string size = std::to_string(zip.size());
  // The wrong CRC is chosen against the real one, so the two differ even if the real one happens
  // to be 00000001.
  const std::string other = crc == "00000001" ? "00000002" : "00000001";
  struct diffcase {
    const char* what;
    std::string lines;
    std::string bytes;  // what lies in the intake folder
    std::string said;
  };
  // The whole file has 26 bytes. Cut to 10 it fails on its size, and the line says nothing of the
  // CRC. Replacing the fourth byte by X leaves 26 bytes, so the size passes and the CRC tells,
  // although the Crc line stands first in that ticket. A value that cannot be read refuses the
  // file even when the other line fits: the right Crc does not make up for "Size 26 bytes".
  const std::vector<diffcase> cases = {
      {"another CRC", "Size " + size + "\r\nCrc " + other + "\r\n", zip,
       "\nTOOL.ZIP: CRC is " + crc + ", ticket says " + other + ": kept for a later run\n"},
      {"half received: the size tells, the CRC is not read",
       "Size " + size + "\r\nCrc " + crc + "\r\n", zip.substr(0, 10),
       "\nTOOL.ZIP: 10 bytes, ticket says " + size + ": kept for a later run\n"},
      {"damaged on the way, same length", "Crc " + crc + "\r\nSize " + size + "\r\n",
       std::string(zip).replace(3, 1, "X"),
       "\nTOOL.ZIP: CRC is " + crchex(std::string(zip).replace(3, 1, "X")) + ", ticket says " +
           crc + ": kept for a later run\n"},
      {"a Crc that cannot be read", "Crc 0x" + crc + "\r\n", zip,
       "\nTOOL.ZIP: the ticket's Crc cannot be read: kept for a later run\n"},
      {"a Size that cannot be read", "Size " + size + " bytes\r\nCrc " + crc + "\r\n", zip,
       "\nTOOL.ZIP: the ticket's Size cannot be read: kept for a later run\n"},
      {"a Crc line with no value", "Crc\r\n", zip,
       "\nTOOL.ZIP: the ticket's Crc cannot be read: kept for a later run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board b;
    const std::string ticket = ticketbytes("SDSUTIL", "TOOL.ZIP", "Handy tool", c.lines);
    b.put("TK0001.TIC", ticket);
    b.put("TOOL.ZIP", c.bytes);

    auto result = b.stowit();
    // Comparing the whole output also shows that there is no second complaint about the same file.
    EXPECT_EQ(result.output, "\nProcessing TIC TK0001.TIC" + c.said);
    // The one command clears the work folder; a rename of the ticket, a stamp or a copy would add
    // to this list.
    EXPECT_EQ(b.commands(), (std::vector<std::string>{"echo y | deldir test"}));
    // Contents are compared as well as names, so a stamp written into the refused file would be
    // found.
    EXPECT_EQ(filesin(b.intake()),
              (std::map<std::string, std::string>{{"TK0001.TIC", ticket}, {"TOOL.ZIP", c.bytes}}));
    EXPECT_EQ(b.filebasedat(), "");
    EXPECT_TRUE(filesin(b.download()).empty());
  }
}

TEST(TicketCheck, AHalfReceivedFileIsCataloguedOnceWhole) {
  // For a ticket just arrived and for one set aside before its file came.
  for (const char* ticname : {"TK0001.TIC", "TK0001.BAD"}) {
    SCOPED_TRACE(ticname);
    board b;
    const std::string zip = zipof("GROWING");
    // The ticket states the whole file in both runs, 22 + 7 = 29 bytes; what changes is the file
    // beside it, from 26 bytes to 29.
    const std::string ticket = ticketbytes("SDSUTIL", "TOOL.ZIP", "Handy tool", checklines(zip));
    b.put(ticname, ticket);
    b.put("TOOL.ZIP", zip.substr(0, zip.size() - 3));

    auto first = b.stowit();
    EXPECT_EQ(first.output, std::string("\nProcessing TIC ") + ticname + "\nTOOL.ZIP: " +
                                std::to_string(zip.size() - 3) + " bytes, ticket says " +
                                std::to_string(zip.size()) + ": kept for a later run\n");
    EXPECT_EQ(filesin(b.intake()),
              (std::map<std::string, std::string>{{ticname, ticket},
                                                  {"TOOL.ZIP", zip.substr(0, zip.size() - 3)}}));
    EXPECT_EQ(b.commands(), (std::vector<std::string>{"echo y | deldir test"}))
        << "no rename, no stamp";

    // The ticket is not put again: the one that the first run left in place has to be enough for
    // the second.
    b.put("TOOL.ZIP", zip);
    fs::remove(b.root() / "commands.log");
    auto second = b.stowit();
    EXPECT_EQ(second.output, std::string("\nProcessing TIC ") + ticname);
    EXPECT_TRUE(filesin(b.intake()).empty());
    fs::path stored = b.download() / "TOOL.ZIP";
    ASSERT_TRUE(fs::exists(stored));
    // The size is read from the stored file and not taken from zip, because the stamp changes the
    // archive after the check.
    EXPECT_EQ(b.filebasedat(), recordbytes({"TOOL.ZIP",
                                            static_cast<std::uint32_t>(fs::file_size(stored)),
                                            "SDS",
                                            "\\TARN\\DOWNLOAD\\TOOL.ZIP",
                                            dateof(stored),
                                            "OBBS",
                                            {"Handy tool", "", "", "", ""}}));
  }
}

TEST(TicketCheck, ATextFileIsCheckedAsItArrivedAndThenRepacked) {
  board b;
  const std::string text = "Read me first.\r\nThen the rest.\r\n";
  // The stated CRC and size are those of the plain text. The ZIP made from it has other values, so
  // a check after the repack would hold the file back.
  b.put("TK0001.TIC", ticketbytes("SDSUTIL", "README.TXT", "Notes", checklines(text)));
  b.put("README.TXT", text);

  auto result = b.stowit();
  EXPECT_TRUE(contains(result.output, "\nProcessing TIC TK0001.TIC\nConverting TXT to ZIP"))
      << result.output;
  EXPECT_FALSE(contains(result.output, "kept")) << result.output;
  auto commands = b.commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "copy README.TXT test"), commands.end());
  EXPECT_TRUE(filesin(b.intake()).empty());
  fs::path stored = b.download() / "README.ZIP";
  ASSERT_TRUE(fs::exists(stored));
  // The member must equal the text as it arrived, CR LF line ends included.
  EXPECT_EQ(testsupport::zipmembers(stored),
            (std::map<std::string, std::string>{{"README.TXT", text}}));
  EXPECT_EQ(tickettest::recordsbyname(b.filebasedat()).count("README.ZIP"), 1u);
}

TEST(TicketCheck, OnlyTheFirst64KbOfATicketAreLookedAt) {
  const std::string zip = zipof("LONG");
  // Chosen to differ from the real CRC, so that the file is refused if this line is read.
  const std::string wrong = crchex(zip) == "00000000" ? "00000001" : "00000000";
  // Path lines of 64 characters with their line ends, to fill the ticket to an exact length.
  auto trailto = [](std::size_t length) {
    std::string trail;
    std::string path = "Path " + std::string(57, '1') + "\r\n";
    while (trail.size() + path.size() <= length) trail += path;
    // Whole path lines go in while they fit and x fills the rest, so the result has exactly the
    // length asked for: 200 gives three lines, 192 bytes, and eight x. The last line may lack its
    // line end, which is why the cases put CR LF before the Crc line that follows.
    return trail + std::string(length - trail.size(), 'x');
  };
  const std::string head = ticketbytes("SDSUTIL", "TOOL.ZIP", "Long ticket");
  struct longcase {
    const char* what;
    std::string ticket;
    bool catalogued;
  };
  // The second case is counted to the byte: head and trail make 65,536 - 6 - 2 = 65,528, CR LF
  // brings them to 65,530, and "Crc " with two digits fills the last six. Taken as it stands, that
  // stump would be a readable value that does not fit, and the file would be refused. The Crc line
  // of the third case ends at 60,000 + 2 + 14 = 60,016, inside the mark.
  const std::vector<longcase> cases = {
      {"a wrong Crc beyond 64 KB is not seen",
       head + trailto(70000 - head.size()) + "\r\nCrc " + wrong + "\r\n", true},
      {"a Crc line cut by the 64 KB mark is not seen",
       head + trailto(65536 - 6 - head.size() - 2) + "\r\nCrc " + wrong + "\r\nSeenby 1:2/3\r\n",
       true},
      {"a wrong Crc behind a long trail but within 64 KB is seen",
       head + trailto(60000 - head.size()) + "\r\nCrc " + wrong + "\r\n", false},
      {"the right Crc within 64 KB, a wrong one beyond",
       head + "Crc " + crchex(zip) + "\r\n" + trailto(70000) + "\r\nCrc " + wrong + "\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board b;
    b.put("TK0001.TIC", c.ticket);
    b.put("TOOL.ZIP", zip);
    auto result = b.stowit();
    // One flag settles all three checks: a catalogued file is stored, its ticket is gone and no
    // line speaks against it; for a refused file each of these is the other way round.
    EXPECT_EQ(fs::exists(b.download() / "TOOL.ZIP"), c.catalogued) << result.output;
    EXPECT_EQ(fs::exists(b.intake() / "TK0001.TIC"), !c.catalogued);
    EXPECT_EQ(contains(result.output, "ticket says " + wrong + ": kept for a later run\n"),
              !c.catalogued)
        << result.output;
  }
}

}  // namespace
