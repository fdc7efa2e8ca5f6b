// FILES.BBS entries read as the pass reads them: which lines are entries, which name they give,
// and the five description lines gathered from the entry and the lines below it; a zero byte
// ends the text of the line it stands in.

#include "intake/filesbbslines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using intake::gatherdescription;
using intake::splitentryline;
using intake::withoutlineend;

// Feeds small listings through withoutlineend, splitentryline and gatherdescription in that order
// and compares what comes out with a table. The first line gives the file name and the rest of its
// text; gatherdescription then pulls further lines through a callback until it has enough, meets a
// line that stops it or runs out. This struct collects the results of one such run, including how
// often the callback was asked. Two smaller tests hold isentryline and withoutlineend to their own
// edge cases.
struct outcome {
  std::optional<std::string> newfile;           // nothing: the line names no file
  std::optional<filebase::descriplines> lines;  // nothing: no description
  std::optional<std::string> stopline;
  std::size_t reads = 0;  // continuation lines read
};

// The first line is the entry line as read; the rest follow it in the list.
outcome readlisting(const std::vector<std::string>& listing) {
  outcome result;
  // at(0) throws on an empty listing, so each case needs at least its entry line. The line feed
  // goes first, or it would end up in the text of the description.
  std::optional<intake::entryline> entry = splitentryline(withoutlineend(listing.at(0)));
  if (!entry) return result;
  // Set before the gathering, so an entry with a name but no description still reports its name,
  // as in the case with only spaces after FOO.ZIP.
  result.newfile = entry->newfile;
  std::size_t next = 1;
  std::optional<intake::description> gathered =
      gatherdescription(entry->rest, [&](std::string& line) {
        // Counted before the end check, so a request that finds no more lines counts too. An entry
        // standing alone with text therefore gives 1, while an entry without description text
        // gives 0, since nothing is asked for.
        ++result.reads;
        if (next >= listing.size()) return false;
        line = listing[next++];
        return true;
      });
  if (!gathered) return result;
  result.lines = gathered->lines;
  // The line that ended the gathering has already been taken from the source, so it must be handed
  // back whole, line feed included, or the next entry would be lost.
  result.stopline = gathered->stopline;
  return result;
}

// 62 characters, longer than both limits: a cut at 45 drops 17 of them and the cut at 44 on line
// five drops 18.
const std::string sixty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

struct listingcase {
  const char* what;
  std::vector<std::string> listing;
  std::optional<std::string> newfile;
  std::optional<filebase::descriplines> lines;
  std::optional<std::string> stopline;
  // Tells apart runs with equal text: with six continuation lines the count must be 4, showing
  // that the fifth was never taken from the source.
  std::size_t reads;
};

TEST(FilesBbsLines, Listings) {
  // In the first case two lines are read: "Version 2" fills the second slot, then the BAR.ZIP line
  // starts with a letter and comes back as the stop line. Rows with a zero byte carry the s
  // suffix, which keeps the bytes after the zero; without it the literal would end there and the
  // case would test nothing beyond it.
  const std::vector<listingcase> cases = {
      {"entry, continuation, next entry",
       {"FOO.ZIP  A great tool\n", "   Version 2\n", "BAR.ZIP  Other\n"},
       "FOO.ZIP",
       filebase::descriplines{"A great tool", "Version 2", "", "", ""},
       "BAR.ZIP  Other\n",
       2},
      {"leading punctuation of the first line is skipped",
       {"FOO.ZIP [12] Tool\n"},
       "FOO.ZIP",
       filebase::descriplines{"12] Tool", "", "", "", ""},
       std::nullopt,
       1},
      {"an Uploaded by line is an empty line that keeps its place",
       {"FOO.ZIP  Tool\n", "  Uploaded by: JOE\n", "  More\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "", "More", "", ""},
       std::nullopt,
       3},
      {"Uploaded by cuts the text where it begins",
       {"FOO.ZIP  Tool\n", "  Fine tool Uploaded by JOE\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "Fine tool ", "", "", ""},
       std::nullopt,
       2},
      {"uploaded by in lower case is text",
       {"FOO.ZIP  Tool\n", " uploaded by JOE\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "uploaded by JOE", "", "", ""},
       std::nullopt,
       2},
      {"the entry line itself is not cut at Uploaded by",
       {"FOO.ZIP  Uploaded by JOE\n"},
       "FOO.ZIP",
       filebase::descriplines{"Uploaded by JOE", "", "", "", ""},
       std::nullopt,
       1},
      {"times downloaded ends the gathering and adds nothing",
       {"FOO.ZIP  Tool\n", " 5 times downloaded\n", "  After\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "", "", "", ""},
       " 5 times downloaded\n",
       1},
      {"Times Downloaded in other case is text",
       {"FOO.ZIP  Tool\n", " 5 Times Downloaded\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "5 Times Downloaded", "", "", ""},
       std::nullopt,
       2},
      {"blank and punctuation-only lines give empty lines",
       {"FOO.ZIP  Tool\n", "\n", "  --- ***\n", " Last\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "", "", "Last", ""},
       std::nullopt,
       4},
      {"text is cut to 45, on line 5 to 44, and nothing carries over",
       {"FOO.ZIP  " + sixty + "\n", " " + sixty + "\n", " b\n", " c\n", " " + sixty + "\n"},
       "FOO.ZIP",
       filebase::descriplines{sixty.substr(0, 45), sixty.substr(0, 45), "b", "c",
                              sixty.substr(0, 44)},
       std::nullopt,
       4},
      {"a line above 127 or a tab continues the entry",
       {"FOO.ZIP  Tool\n", "\xC4\xC4 Box line\n", "\tTabbed\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "Box line", "Tabbed", "", ""},
       std::nullopt,
       3},
      {"six continuation lines: four are read",
       {"FOO.ZIP  Tool\n", " 2\n", " 3\n", " 4\n", " 5\n", " 6\n", " 7\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "2", "3", "4", "5"},
       std::nullopt,
       4},
      {"a continuation line that starts with a digit is the next entry",
       {"FOO.ZIP  Tool\n", "2nd part\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "", "", "", ""},
       "2nd part\n",
       1},
      {"a last line without a line end keeps all its characters",
       {"FOO.ZIP  Tool"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "", "", "", ""},
       std::nullopt,
       1},
      {"spaces only after the name: no description and nothing more read",
       {"FOO.ZIP    \n", "  Below\n"},
       "FOO.ZIP",
       std::nullopt,
       std::nullopt,
       0},
      {"punctuation only after the name: no description",
       {"FOO.ZIP  -- ** --\n"},
       "FOO.ZIP",
       std::nullopt,
       std::nullopt,
       0},
      {"the name is upper-cased, a to z only",
       {"foo\xE9.lzh  text\n"},
       "FOO\xE9.LZH",
       filebase::descriplines{"text", "", "", "", ""},
       std::nullopt,
       1},
      {"the name ends at the first space, a tab belongs to it",
       {"a\tb.zip c\n"},
       "A\tB.ZIP",
       filebase::descriplines{"c", "", "", "", ""},
       std::nullopt,
       1},
      {"no space: no file", {"FOO.ZIP\n"}, std::nullopt, std::nullopt, std::nullopt, 0},
      {"a tab and no space: no file",
       {"FOO.ZIP\tTool\n"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       0},
      {"no dot in the name: no file",
       {"README  text\n"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       0},
      {"a zero byte ends the entry's and the continuation line's text",
       {"FOO.ZIP  Tool\0junk\n"s, " More\0 junk\n"s},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "More", "", "", ""},
       std::nullopt,
       2},
      {"a zero byte before the first space: no space, no file",
       {"FOO.ZIP\0 Tool\n"s},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       0},
      {"a zero byte right after the space: no description",
       {"FOO.ZIP \0Tool\n"s, " More\n"},
       "FOO.ZIP",
       std::nullopt,
       std::nullopt,
       0},
      {"a zero byte inside the name cuts it; no dot before it: no file",
       {"FOO\0.ZIP Tool\n"s},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       0},
      {"a continuation line that starts with a zero byte is an empty line, not an entry",
       {"FOO.ZIP  Tool\n", "\0BAR.ZIP  Other\n"s, " Last\n"},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "", "Last", "", ""},
       std::nullopt,
       3},
      {"what follows a zero byte neither ends the gathering nor is cut at Uploaded by",
       {"FOO.ZIP  Tool\n", " Fine\0 5 times downloaded\n"s, " Good\0Uploaded by JOE\n"s},
       "FOO.ZIP",
       filebase::descriplines{"Tool", "Fine", "Good", "", ""},
       std::nullopt,
       3},
  };
  // The trace puts the row's description into each failure message, since the four comparisons
  // alone do not say which listing they belong to.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outcome got = readlisting(c.listing);
    EXPECT_EQ(got.newfile, c.newfile);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.stopline, c.stopline);
    EXPECT_EQ(got.reads, c.reads);
  }
}

TEST(FilesBbsLines, EntryLinesStartWithAnAsciiLetterOrDigit) {
  struct linecase {
    std::string line;
    bool entry;
  };
  // '@' and '[' are the neighbours of 'A' and 'Z'. 0xC1 is 'A' with the high bit set, so it
  // catches a check that drops that bit or follows a locale. A name whose first character has
  // become '!' is no longer an entry.
  const std::vector<linecase> cases = {
      {"A", true},           {"z", true},    {"0", true},        {"9x", true},
      {" FOO.ZIP x", false}, {"\tx", false}, {"!OO.ZIP", false}, {"@", false},
      {"&", false},          {"\n", false},  {"", false},        {"\xB3 box", false},
      {"\xC1", false},       {"_x", false},  {"[", false},       {"\0FOO.ZIP x"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intake::isentryline(c.line), c.entry) << "line '" << c.line << "'";
  }
}

// Trailing spaces must survive because the first space ends the name: "FOO.ZIP" followed by spaces
// names a file, but "FOO.ZIP" alone names none. Trimming here would turn the first into the
// second.
TEST(FilesBbsLines, OnlyTheLineFeedIsRemoved) {
  EXPECT_EQ(withoutlineend("FOO.ZIP  x\n"), "FOO.ZIP  x");
  EXPECT_EQ(withoutlineend("FOO.ZIP  x"), "FOO.ZIP  x");
  EXPECT_EQ(withoutlineend("\n"), "");
  EXPECT_EQ(withoutlineend("x \t"), "x \t");
}

}  // namespace
