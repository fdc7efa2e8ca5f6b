// DOS text streams: carriage returns dropped, Ctrl-Z ends the text, long lines come in pieces at
// raw byte offsets, and a marker written at a line's offset is read again with that line.
#include "host/textstream.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using testsupport::readfile;
using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

// One result of readline with the raw byte offset it began at. Equality covers both fields, so a
// right text at a wrong offset still fails a test.
struct piece {
  std::uint64_t offset;
  std::string text;
  bool operator==(const piece&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints pieces with it when a comparison
// fails.
std::ostream& operator<<(std::ostream& out, const piece& p) {
  return out << p.offset << ":\"" << p.text << "\"";
}

// Reads until readline first returns false, be it at the end of the file, at Ctrl-Z or for a limit
// of zero. The offset is taken before each read, because afterwards tell() already gives the start
// of the next piece.
std::vector<piece> readall(host::textstream& stream, std::size_t maxchars) {
  std::vector<piece> pieces;
  std::string line;
  for (;;) {
    std::uint64_t at = stream.tell();
    if (!stream.readline(line, maxchars)) break;
    pieces.push_back({at, line});
  }
  return pieces;
}

class TextStreamTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value. A failed
  // open is thus recorded even for a case that expects no pieces.
  std::vector<piece> read(const std::string& bytes, std::size_t maxchars) {
    writefile(dir / "FILES.BBS", bytes);
    auto stream = host::textstream::open("FILES.BBS", false);
    EXPECT_TRUE(stream);
    return stream ? readall(*stream, maxchars) : std::vector<piece>{};
  }
  // Must stay declared before here, which is built from its path and destroyed before it.
  tempdir dir;
  workingdirectory here{dir.path()};
};

TEST_F(TextStreamTest, ReadingTable) {
  struct testcase {
    const char* what;
    std::string bytes;
    std::size_t maxchars;
    std::vector<piece> expected;
  };
  // Offsets count every raw byte. In "AB\rCD\rEF\r\n" with a limit of 4, the first piece takes
  // bytes 0 to 4, so the next begins at 5, on a carriage return that is dropped. The literal with
  // Ctrl-Z before C is split because C is a hex digit and would otherwise be read as part of the
  // escape.
  const std::vector<testcase> cases = {
      {"crlf lines", "A.ZIP one\r\nB.ZIP two\r\n", 80, {{0, "A.ZIP one\n"}, {11, "B.ZIP two\n"}}},
      {"lf lines", "A\nB\n", 80, {{0, "A\n"}, {2, "B\n"}}},
      {"every cr dropped", "a\rb\r\r\nc\r", 80, {{0, "ab\n"}, {6, "c"}}},
      {"last line without end", "A\r\nLAST", 80, {{0, "A\n"}, {3, "LAST"}}},
      {"blank line", "\r\n\r\nX\r\n", 80, {{0, "\n"}, {2, "\n"}, {4, "X\n"}}},
      {"ctrl-z ends",
       "A\r\nB\x1a"
       "C\r\nD\r\n",
       80,
       {{0, "A\n"}, {3, "B"}}},
      {"ctrl-z at line start", "A\r\n\x1aGARBAGE\r\n", 80, {{0, "A\n"}}},
      {"long line in pieces",
       "ABCDEFGHIJ\r\nK\r\n",
       4,
       {{0, "ABCD"}, {4, "EFGH"}, {8, "IJ\n"}, {12, "K\n"}}},
      // CRs are not counted against the limit, and the offsets stay raw.
      {"crs inside a long line", "AB\rCD\rEF\r\n", 4, {{0, "ABCD"}, {5, "EF\n"}}},
      {"piece ends just before line feed",
       "ABCD\r\nE\r\n",
       4,
       {{0, "ABCD"}, {4, "\n"}, {6, "E\n"}}},
      {"empty file", "", 80, {}},
      {"zero limit reads nothing", "A\r\n", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.bytes, c.maxchars), c.expected) << c.what;
  }
}

TEST_F(TextStreamTest, LargeFileAcrossReadBlocks) {
  // Lines that straddle the stream's read blocks keep their text and offsets.
  std::string bytes;
  std::vector<piece> expected;
  // The padding of 0 to 49 characters varies the line lengths, so block boundaries fall at
  // different places within lines. The longest line has 75 characters, well under the limit of
  // 200, so each comes back as one piece.
  for (int i = 0; i < 20000; ++i) {
    std::string text = "FILE" + std::to_string(i) + ".ZIP description " + std::string(i % 50, 'x');
    // The offset is the size before this line is appended, and the expected text lacks the
    // carriage return that the bytes hold.
    expected.push_back({bytes.size(), text + "\n"});
    bytes += text + "\r\n";
  }
  EXPECT_EQ(read(bytes, 200), expected);
}

TEST_F(TextStreamTest, MarkerWriteRereadsTheMarkedLine) {
  writefile(dir / "FILES.BBS", "A.ZIP one\r\nB.ZIP two\r\nC.ZIP three\r\n");
  auto stream = host::textstream::open("files.bbs", true);
  ASSERT_TRUE(stream);
  std::string line;
  ASSERT_TRUE(stream->readline(line, 80));
  // This is 11: nine characters and the two bytes of the line end.
  std::uint64_t second = stream->tell();
  ASSERT_TRUE(stream->readline(line, 80));
  EXPECT_EQ(line, "B.ZIP two\n");

  ASSERT_TRUE(stream->writecharat(second, '!'));
  EXPECT_EQ(stream->tell(), second);
  ASSERT_TRUE(stream->readline(line, 80));
  EXPECT_EQ(line, "!.ZIP two\n");  // the buffered copy shows the marker too
  ASSERT_TRUE(stream->readline(line, 80));
  EXPECT_EQ(line, "C.ZIP three\n");
  // Read while the stream is still open, so the markers must reach the file without waiting for
  // close.
  EXPECT_EQ(readfile(dir / "FILES.BBS"), "A.ZIP one\r\n!.ZIP two\r\nC.ZIP three\r\n");

  // A marker at the start of the file, after the stream has reached its end.
  EXPECT_FALSE(stream->readline(line, 80));
  ASSERT_TRUE(stream->writecharat(0, '&'));
  ASSERT_TRUE(stream->readline(line, 80));
  EXPECT_EQ(line, "&.ZIP one\n");
  stream->close();
  EXPECT_FALSE(stream->isopen());
  EXPECT_EQ(readfile(dir / "FILES.BBS"), "&.ZIP one\r\n!.ZIP two\r\nC.ZIP three\r\n");
}

TEST_F(TextStreamTest, MarkerBeyondTheBufferedBlock) {
  std::string bytes = std::string(70000, 'x') + "\r\nTAIL\r\n";
  writefile(dir / "FILES.BBS", bytes);
  auto stream = host::textstream::open("FILES.BBS", true);
  ASSERT_TRUE(stream);
  std::string line;
  ASSERT_TRUE(stream->readline(line, 10));  // only the first block is buffered
  // The x's fill bytes 0 to 69999 and the line end takes two more, so 70002 is the T of TAIL. The
  // next read starts there and skips what was left of the long line.
  ASSERT_TRUE(stream->writecharat(70002, '@'));
  ASSERT_TRUE(stream->readline(line, 80));
  EXPECT_EQ(line, "@AIL\n");
  bytes[70002] = '@';
  EXPECT_EQ(readfile(dir / "FILES.BBS"), bytes);
}

TEST_F(TextStreamTest, MarkerBeforeCtrlZIsReadAgain) {
  writefile(dir / "FILES.BBS", "A\r\n\x1a");
  auto stream = host::textstream::open("FILES.BBS", true);
  ASSERT_TRUE(stream);
  std::string line;
  ASSERT_TRUE(stream->readline(line, 80));
  EXPECT_FALSE(stream->readline(line, 80));
  // Having met Ctrl-Z must not stick: the write moves the stream back to 0, and the line is read
  // again before the text ends a second time.
  ASSERT_TRUE(stream->writecharat(0, '!'));
  ASSERT_TRUE(stream->readline(line, 80));
  EXPECT_EQ(line, "!\n");
  EXPECT_FALSE(stream->readline(line, 80));
}

TEST_F(TextStreamTest, ReadOnlyAndMissing) {
  EXPECT_FALSE(host::textstream::open("NONE.BBS", false));
  EXPECT_FALSE(host::textstream::open("NONE.BBS", true));
  EXPECT_FALSE(std::filesystem::exists(dir / "NONE.BBS"));  // "r+" never creates

  writefile(dir / "FILES.BBS", "A\r\n");
  auto stream = host::textstream::open("FILES.BBS", false);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->writecharat(0, '!'));
  EXPECT_EQ(readfile(dir / "FILES.BBS"), "A\r\n");

  // The refused write left the position at 0, so the moved-to stream still reads the first line.
  host::textstream moved = std::move(*stream);
  std::string line;
  EXPECT_TRUE(moved.readline(line, 80));
  EXPECT_EQ(line, "A\n");
}

}  // namespace
