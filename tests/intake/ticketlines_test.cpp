// Tickets read as the pass reads them, through a real DOS text stream: by line position in pieces
// of at most 79 characters, lines 1, 4 and 5 from their sixth character, each ending at a zero
// byte; the "Crc" and "Size" lines found anywhere in a ticket's head; the area tag; the command
// that sets a ticket aside.

#include "intake/ticketlines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/textstream.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::string_literals;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

struct reading {
  std::optional<intake::ticket> ticket;
  // Counts the calls for a line, including one that finds no more, so a test can tell that reading
  // stopped after the fifth.
  int reads = 0;
};

reading readbytes(const std::string& bytes) {
  tempdir dir;
  // The stream is opened by its bare name, so the temporary folder has to be the current one.
  // Declared after dir, this object is destroyed before it.
  workingdirectory here(dir.path());
  writefile(dir / "TK0001.TIC", bytes);
  host::result<host::textstream> stream = host::textstream::open("TK0001.TIC", false);
  // ASSERT_TRUE cannot be used in a function that returns a value, hence an expectation here and a
  // plain return below.
  EXPECT_TRUE(stream.has_value());
  reading result;
  if (!stream) return result;
  // readticket gets its lines through this callback and needs no stream of its own. The length
  // passed here is what breaks a long line into pieces: the next call hands out the rest, which
  // then counts as a line by itself.
  result.ticket = intake::readticket([&](std::string& line) {
    ++result.reads;
    return stream->readline(line, intake::ticketreadlength);
  });
  return result;
}

// Whole copies are added until the length is reached and the surplus is cut: SDSAREA for 95 takes
// 14 copies, 98 characters, and loses three. The text must not be empty, or the loop would not
// end.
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

TEST(TicketLines, ReadsByLinePosition) {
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
       "Area NODELIST\nO\nF\nFile TOOL.ZIP\nDesc", intake::ticket{"NODELIST", "TOOL.ZIP", ""}},
      {"five characters or fewer give empty texts; blank lines count", "Area \n\n\nFile\nDesc \n",
       intake::ticket{"", "", ""}},
      {"the description keeps its first 45 characters, the area its first 8",
       "Area SDSUTILITIES\nO\nF\nFile TOOL.ZIP\nDesc " + sixty + "\n",
       intake::ticket{"SDSUTILI", "TOOL.ZIP", sixty.substr(0, 45)}},
      {"a long file name is kept whole, for the name check to refuse",
       "Area SDS\nO\nF\nFile " + forty + "\nDesc d\n", intake::ticket{"SDS", forty, "d"}},
      {"everything from the sixth character is used as written, but for blanks after the name",
       "AREA sdsutil \nO\nF\nFile  tool.zip\t\nDesc   spaced  \n",
       intake::ticket{"sdsutil ", " tool.zip", "  spaced  "}},
      {"blanks and tabs after the name are not part of it, nor is a blank line end",
       "Area SDSUTIL\r\nO\r\nF\r\nFile TOOL.ZIP \t  \t\r\nDesc Handy tool \r\n",
       intake::ticket{"SDSUTIL", "TOOL.ZIP", "Handy tool "}},
      {"a blank inside the name stays: only what follows the name goes",
       "Area SDSUTIL\nO\nF\nFile TOOL.ZIP junk \nDesc d\n",
       intake::ticket{"SDSUTIL", "TOOL.ZIP junk", "d"}},
      {"a zero byte ends the text of lines 1, 4 and 5",
       "Area SD\0SUTIL\r\nO\r\nF\r\nFile TOOL.ZIP\0junk\r\nDesc Handy\0 tool\r\n"s,
       intake::ticket{"SD", "TOOL.ZIP", "Handy"}},
      {"a zero byte before the sixth character leaves an empty text; the line still counts",
       "\0Area SDSUTIL\nO\0\nF\nFile\0 TOOL.ZIP\nDesc \0Handy tool\nlast\n"s,
       intake::ticket{"", "", ""}},
      {"a zero byte and blanks: the blanks before it go with the name's end",
       "Area SDS\nO\nF\nFile TOOL.ZIP \t\0X.ZIP\nDesc d\n"s,
       intake::ticket{"SDS", "TOOL.ZIP", "d"}},
      {"four lines only", "Area SDSUTIL\nOrigin\nFrom\nFile TOOL.ARJ\n", std::nullopt},
      {"a Ctrl-Z ends the ticket before line 5",
       "Area SDSUTIL\nOrigin\nFrom\nFile TOOL.ARJ\n\x1A"
       "Desc Handy tool\n",
       std::nullopt},
      {"an empty ticket", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reading got = readbytes(c.bytes);
    // Stops the test on a mismatch, since the lines below reach into both optionals.
    ASSERT_EQ(got.ticket.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ(got.ticket->ticarea, c.expected->ticarea);
    EXPECT_EQ(got.ticket->newfile, c.expected->newfile);
    EXPECT_EQ(got.ticket->descrip, c.expected->descrip);
    EXPECT_EQ(got.reads, 5);  // lines after the fifth are not read
  }
}

// A statement as a test spells it: not made, made with a value that cannot be read, or a value.
struct said {
  bool made = false;
  std::optional<std::uint64_t> value;
};
// These two have the same empty value and differ in made alone. The difference matters to the
// pass: a ticket that states nothing lets its file through, while an unreadable statement holds
// the file back.
const said notmade{};
const said unreadable{true, std::nullopt};
said value(std::uint64_t v) { return {true, v}; }

struct announcedcase {
  const char* what;
  std::string head;
  // False means that the head may stop in the middle of a line: an unfinished last line then does
  // not count, unless a Ctrl-Z ended it.
  bool whole;
  said crc;
  said size;
};

TEST(TicketLines, CrcAndSizeLinesAnywhereInTheHead) {
  const std::string ticket =
      "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile TOOL.ZIP\r\nDesc Handy\r\n";
  // Far longer than the 79-character pieces of readticket, so a search that took such pieces for
  // lines would have to cope with many of them before the Crc line.
  const std::string longline = "Path " + repeat("1:2/3 ", 2000) + "\r\n";  // 12,000 characters
  // The limit is on the value and not on the number of digits: twelve digits with leading zeros
  // give 0x1234, while 100000000 is one more than 32 bits hold and cannot be read. Size has its
  // limit at 64 bits in the same way. The first line with a keyword settles the matter, so "Crc
  // nothex" is not mended by a good Crc line after it. Carriage returns go before the keyword is
  // compared, which makes "Crc 1234" of the line that is strewn with them.
  const std::vector<announcedcase> cases = {
      {"a usual ticket: Size and Crc after the description",
       ticket + "Size 1234\r\nCrc 1A2B3C4D\r\nPath 1:2/3\r\n", true, value(0x1A2B3C4D),
       value(1234)},
      {"a ticket without them", ticket + "Path 1:2/3\r\n", true, notmade, notmade},
      {"keywords in any case, hex digits in any case", "CRC 1a2b3c4d\nSIZE 7\n", true,
       value(0x1A2B3C4D), value(7)},
      {"lower case", "crc DEADBEEF\nsize 0\n", true, value(0xDEADBEEF), value(0)},
      {"mixed case", "cRc 00000001\nsIzE 12\n", true, value(1), value(12)},
      {"anywhere in the ticket, before line 5 too", "Crc FFFFFFFF\r\n" + ticket, true,
       value(0xFFFFFFFF), notmade},
      {"tabs and several blanks around the value", "Crc\t \t12ab \t\nSize  42\t\n", true,
       value(0x12AB), value(42)},
      {"leading zeros beyond eight digits", "Crc 000000001234\nSize 0000000000000000000099\n", true,
       value(0x1234), value(99)},
      {"the largest values", "Crc FFFFFFFF\nSize 18446744073709551615\n", true, value(0xFFFFFFFF),
       value(18446744073709551615u)},
      {"the first of several counts", "Crc 1111\nSize 1\nCrc 2222\nSize 2\n", true, value(0x1111),
       value(1)},
      {"the first counts even when it cannot be read", "Crc nothex\nCrc 2222\nSize\nSize 2\n", true,
       unreadable, unreadable},
      {"no value", "Crc\nSize   \n", true, unreadable, unreadable},
      {"not hexadecimal, not decimal", "Crc 0x1234\nSize 12a\n", true, unreadable, unreadable},
      {"more after the value", "Crc 1234 5678\nSize 100 bytes\n", true, unreadable, unreadable},
      {"too large", "Crc 100000000\nSize 18446744073709551616\n", true, unreadable, unreadable},
      {"signed", "Crc -1\nSize +5\n", true, unreadable, unreadable},
      {"other first words", "Crcs 1234\n Crc 1234\nCrc:1234\nSized 5\nDesc Crc 1234\nSiz 5\n", true,
       notmade, notmade},
      {"a zero byte ends the line's text", "Crc 1234\0junk\nSize 5\0 6\n\0Crc 99\n"s, true,
       value(0x1234), value(5)},
      {"a zero byte inside the keyword", "Cr\0c 1234\n"s, true, notmade, notmade},
      {"carriage returns anywhere are dropped, as the text stream drops them",
       "\rCr\rc 12\r34\r\r\nSize 5\r\n", true, value(0x1234), value(5)},
      {"a Ctrl-Z ends the ticket", "Crc 1234\n\x1ASize 5\n", false, value(0x1234), notmade},
      {"a Ctrl-Z ends the last line, which then counts", "Size 5\x1Ajunk", false, notmade,
       value(5)},
      {"a long line before the Crc line", longline + "Crc 77\r\n", true, value(0x77), notmade},
      {"a last line without a line end counts in a whole ticket", ticket + "Crc 1234", true,
       value(0x1234), notmade},
      {"but not at the end of a head that the ticket goes on beyond: it may be cut",
       ticket + "Size 5\r\nCrc 12", false, notmade, value(5)},
      {"an empty head", "", true, notmade, notmade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The head is passed as text in memory, so a case can say that the ticket goes on without
    // having to build one of over 64 KB.
    intake::announcedfile got = intake::readannounced(c.head, c.whole);
    // Compared apart from the value, because a missing statement and an unreadable one would look
    // alike by value.
    EXPECT_EQ(got.crc.made, c.crc.made);
    EXPECT_EQ(got.crc.value, c.crc.value);
    EXPECT_EQ(got.size.made, c.size.made);
    EXPECT_EQ(got.size.value, c.size.value);
  }
}

TEST(TicketLines, AreaTagFromTheFirstThreeCharacters) {
  // The comparison minds case and place: "SDs" and " SDS" fall to UPLD. The three characters are
  // enough, and what follows them does not matter, as SDSX1234 shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SDSUTIL", "OBBS"},  {"SDS", "OBBS"},  {"SDSX1234", "OBBS"}, {"sdsutil", "UPLD"},
      {"SDs", "UPLD"},      {"SD", "UPLD"},   {"", "UPLD"},         {" SDS", "UPLD"},
      {"NODELIST", "UPLD"}, {"XSDS", "UPLD"},
  };
  for (const auto& [area, tag] : cases) EXPECT_EQ(intake::areatag(area), tag) << area;
}

TEST(TicketLines, SetAsideCommandNamesTheTicketItself) {
  // The stem is copied as it is spelled, because the command has to hit this very file where names
  // may differ by case alone. The new extension is upper case whatever the old one was: Tk2.tIc
  // becomes Tk2.BAD.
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
