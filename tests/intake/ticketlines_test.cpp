// Tickets read as the pass reads them, through a real DOS text stream: by line position in pieces
// of at most 79 characters, lines 1, 4 and 5 from their sixth character; the area tag; the
// command that sets a ticket aside.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/textstream.h"
#include "intake/ticketlines.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

struct reading {
  std::optional<intake::ticket> ticket;
  int reads = 0;
};

reading readbytes(const std::string& bytes) {
  tempdir dir;
  workingdirectory here(dir.path());
  writefile(dir / "TK0001.TIC", bytes);
  std::optional<host::textstream> stream = host::textstream::open("TK0001.TIC", false);
  EXPECT_TRUE(stream.has_value());
  reading result;
  if (!stream) return result;
  result.ticket = intake::readticket([&](std::string& line) {
    ++result.reads;
    return stream->readline(line, intake::ticketreadlength);
  });
  return result;
}

std::string repeat(const std::string& text, std::size_t length) {
  std::string out;
  while (out.size() < length) out += text;
  return out.substr(0, length);
}

struct ticketcase {
  const char* what;
  std::string bytes;
  std::optional<intake::ticket> expected;  // nothing: too short to act on
};

TEST(ticketlines, readsbylineposition) {
  const std::string hundred = "Area " + repeat("SDSAREA", 95);  // 100 characters
  const std::string seventynine = repeat("x", 79);
  const std::string sixty = repeat("abcdefghij", 60);
  const std::string forty = repeat("LONGNAME", 36) + ".ZIP";  // a name no field holds
  const std::vector<ticketcase> cases = {
      {"the usual ticket, CR LF line ends",
       "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile TOOL.ARJ\r\nDesc Handy tool\r\n"
       "Crc 1234\r\n",
       intake::ticket{"SDSUTIL", "TOOL.ARJ", "Handy tool"}},
      {"keywords in another order are not looked at",
       "File TOOL.ARJ\nDesc Handy tool\nArea SDSUTIL\nOrigin 1:2/3\nFrom 1:2/4\n",
       intake::ticket{"TOOL.ARJ", "n 1:2/3", "1:2/4"}},
      {"a 100-character first line: its last 21 characters are line 2",
       hundred + "\nFile WRONG.ZIP\nFile TOOL.ARJ\nDesc Handy tool\n",
       intake::ticket{hundred.substr(5, 8), "TOOL.ARJ", "Handy tool"}},
      {"79 characters and the line end: the line end alone is line 2",
       seventynine + "\nOrigin\nFile TOOL.ARJ\nDesc Handy tool\n",
       intake::ticket{"xxxxxxxx", "TOOL.ARJ", "Handy tool"}},
      {"78 characters and the line end are one line",
       seventynine.substr(1) + "\nOrigin\nFrom\nFile TOOL.ARJ\nDesc Handy tool\n",
       intake::ticket{"xxxxxxxx", "TOOL.ARJ", "Handy tool"}},
      {"'Desc' alone, and the last line without a line end",
       "Area NODELIST\nO\nF\nFile TOOL.ZIP\nDesc",
       intake::ticket{"NODELIST", "TOOL.ZIP", ""}},
      {"five characters or fewer give empty texts; blank lines count",
       "Area \n\n\nFile\nDesc \n", intake::ticket{"", "", ""}},
      {"the description keeps its first 45 characters, the area its first 8",
       "Area SDSUTILITIES\nO\nF\nFile TOOL.ZIP\nDesc " + sixty + "\n",
       intake::ticket{"SDSUTILI", "TOOL.ZIP", sixty.substr(0, 45)}},
      {"a long file name is kept whole, for the name check to refuse",
       "Area SDS\nO\nF\nFile " + forty + "\nDesc d\n", intake::ticket{"SDS", forty, "d"}},
      {"everything from the sixth character is used as written",
       "AREA sdsutil \nO\nF\nFile  tool.zip\t\nDesc   spaced  \n",
       intake::ticket{"sdsutil ", " tool.zip\t", "  spaced  "}},
      {"four lines only", "Area SDSUTIL\nOrigin\nFrom\nFile TOOL.ARJ\n", std::nullopt},
      {"a Ctrl-Z ends the ticket before line 5",
       "Area SDSUTIL\nOrigin\nFrom\nFile TOOL.ARJ\n\x1A" "Desc Handy tool\n", std::nullopt},
      {"an empty ticket", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reading got = readbytes(c.bytes);
    ASSERT_EQ(got.ticket.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ(got.ticket->ticarea, c.expected->ticarea);
    EXPECT_EQ(got.ticket->newfile, c.expected->newfile);
    EXPECT_EQ(got.ticket->descrip, c.expected->descrip);
    EXPECT_EQ(got.reads, 5);  // lines after the fifth are not read
  }
}

TEST(ticketlines, areatagfromthefirstthreecharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SDSUTIL", "OBBS"}, {"SDS", "OBBS"},  {"SDSX1234", "OBBS"}, {"sdsutil", "UPLD"},
      {"SDs", "UPLD"},     {"SD", "UPLD"},   {"", "UPLD"},         {" SDS", "UPLD"},
      {"NODELIST", "UPLD"}, {"XSDS", "UPLD"},
  };
  for (const auto& [area, tag] : cases) EXPECT_EQ(intake::areatag(area), tag) << area;
}

TEST(ticketlines, setasidecommandnamestheticketitself) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TK0001.TIC", "rename TK0001.TIC TK0001.BAD"},
      {"TK.TIC", "rename TK.TIC TK.BAD"},
      {"tk1.tic", "rename tk1.tic tk1.BAD"},
      {"Tk2.tIc", "rename Tk2.tIc Tk2.BAD"},
  };
  for (const auto& [ticname, command] : cases) {
    EXPECT_EQ(intake::setasidecommand(ticname), command) << ticname;
  }
}

}  // namespace
