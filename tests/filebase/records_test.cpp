// The two file base records, to the byte: golden encodings written out by hand from the layout,
// round trips, the description packing and the date forms.
#include "filebase/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using filebase::fileindexrecord;
using filebase::filerecord;

// Copies all n bytes by explicit length, so zero bytes inside a record survive and comparisons
// cover the whole encoding, not just the part before the first zero.
template <std::size_t n>
std::string asstring(const std::array<std::byte, n>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

// The string must hold at least n characters: at() throws std::out_of_range on a shorter one, and
// anything past n is ignored.
template <std::size_t n>
std::array<std::byte, n> asbytes(const std::string& s) {
  std::array<std::byte, n> out{};
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(s.at(i));
  return out;
}

// A text field of width w: the text, then zeros to the width.
std::string field(const std::string& text, std::size_t width) {
  std::string f = text;
  // resize also cuts: a text longer than width loses its tail, and one of exactly width characters
  // gets no zero after it.
  f.resize(width, '\0');
  return f;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Packs a date as DOS does: years since 1980 in the top 7 bits, month in 4, day in 5. 1 March 1994
// gives 14 << 9 | 3 << 5 | 1 = 0x1C61. Years must lie in 1980 to 2107, or the top bits are lost in
// the cast.
std::uint16_t dosdate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Leaves timesdled, freefile and deleteflag unset; the golden test expects them as zero bytes, so
// it also pins their defaults.
filerecord samplerecord() {
  filerecord r;
  r.file.set("ABCDEFGH.ZIP");
  r.filesize = 0x00012345;
  r.uploadedby.set("SDS");
  r.filelocation.set("\\TARN\\DOWNLOAD\\ABCDEFGH.ZIP");
  r.lastdl.set("00/00/00");
  r.dateoful.set(filebase::dosdatetext(dosdate(1994, 3, 1)));
  r.id.set("OBBS");
  r.descrip = filebase::makedescrip({"Handy tool", "", "", "", ""});
  return r;
}

TEST(FileRecord, GoldenBytesOfA12CharNameAndAOneLineDescription) {
  // Numbers are little-endian and fields follow each other without padding, which is why filesize
  // starts at odd offset 13. Literals with embedded zeros need the explicit length, since a plain
  // const char* conversion would stop at the first zero.
  std::string expected = field("ABCDEFGH.ZIP", 13)             // file, terminator in byte 12
                         + std::string("\x45\x23\x01\x00", 4)  // filesize at odd offset 13
                         + field("SDS", 26)                    // uploadedby
                         + std::string("\0\0", 2)              // timesdled
                         + field("\\TARN\\DOWNLOAD\\ABCDEFGH.ZIP", 41) +
                         field("00/00/00", 9)               // lastdl
                         + field("03/01/94", 9)             // dateoful
                         + std::string("\0\0", 2)           // freefile
                         + field("OBBS", 5)                 // id
                         + "Handy tool" + spaces(225 - 10)  // descrip, no terminator
                         + std::string("\0\0", 2);          // deleteflag
  ASSERT_EQ(expected.size(), filebase::filerecordsize);
  EXPECT_EQ(asstring(filebase::encode(samplerecord())), expected);
  EXPECT_EQ(expected[12], '\0');
  // The description covers bytes 111 to 335, so its last byte is a padding space, not a zero.
  EXPECT_EQ(expected[335], ' ');
}

TEST(FileRecord, GoldenBytesOfLinesOfExactly45AndOf50Characters) {
  std::string line45(45, 'a');
  std::string line50 = std::string(45, 'b') + "CUTME";
  std::string line5full(50, 'e');  // the last line is 44 wide
  filerecord r = samplerecord();
  // Each description line has a fixed slot: four of 45 characters and a last one of 44, followed
  // by a single space, 4 * 45 + 44 + 1 = 225. An overlong line must be cut to its slot; if CUTME
  // were kept, "c" would no longer start at offset 90 of the description.
  r.descrip = filebase::makedescrip({line45, line50, "c", "", line5full});
  r.timesdled = -2;
  r.freefile = 0x0102;
  r.deleteflag = 1;
  auto bytes = asstring(filebase::encode(r));
  std::string descrip = bytes.substr(111, 225);
  EXPECT_EQ(descrip, line45 + std::string(45, 'b') + "c" + spaces(44) + spaces(45) +
                         std::string(44, 'e') + " ");
  // The low byte comes first and negatives are two's complement: -2 is 0xfffe, stored as fe ff.
  EXPECT_EQ(bytes.substr(43, 2), std::string("\xfe\xff", 2));
  EXPECT_EQ(bytes.substr(104, 2), std::string("\x02\x01", 2));
  EXPECT_EQ(bytes.substr(336, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(filebase::descripline(r.descrip, 0), line45);
  EXPECT_EQ(filebase::descripline(r.descrip, 1), std::string(45, 'b'));
  // Padding spaces are stripped on reading, so a slot of 45 spaces comes back as an empty line.
  EXPECT_EQ(filebase::descripline(r.descrip, 3), "");
  EXPECT_EQ(filebase::descripline(r.descrip, 4), std::string(44, 'e'));
}

TEST(FileRecord, RoundTripKeepsEveryFieldWithSignedAndHighBitValues) {
  filerecord r = samplerecord();
  // Bytes above 127 must pass through unchanged, with no character set conversion.
  r.uploadedby.set("J\xe9r\xf4me");
  // The top bit is set, so a decoder that went through a signed type or sign-extended single bytes
  // would show up here.
  r.filesize = 0xfedcba98;
  r.timesdled = -32768;
  r.freefile = -1;
  r.deleteflag = 32767;
  auto bytes = filebase::encode(r);
  filerecord back = filebase::decodefilerecord(bytes);
  EXPECT_EQ(back.file.view(), "ABCDEFGH.ZIP");
  EXPECT_EQ(back.filesize, 0xfedcba98u);
  EXPECT_EQ(back.uploadedby.view(), "J\xe9r\xf4me");
  EXPECT_EQ(back.timesdled, -32768);
  EXPECT_EQ(back.freefile, -1);
  EXPECT_EQ(back.deleteflag, 32767);
  EXPECT_EQ(back.filelocation.view(), "\\TARN\\DOWNLOAD\\ABCDEFGH.ZIP");
  EXPECT_EQ(back.dateoful.view(), "03/01/94");
  EXPECT_EQ(back.lastdl.view(), "00/00/00");
  EXPECT_EQ(back.id.view(), "OBBS");
  EXPECT_EQ(back.descrip, r.descrip);
  // Encoding the decoded record again compares all 338 bytes, including the padding that the
  // view() checks do not see.
  EXPECT_EQ(filebase::encode(back), bytes);
}

// Setting a text keeps at most width - 1 characters, so the last byte stays zero: 12 of 14
// characters for file, 4 of 7 for id, 40 of 60 for filelocation.
TEST(FileRecord, TextLongerThanItsFieldIsCutAndKeepsItsTerminator) {
  filerecord r;
  r.file.set("ABCDEFGHIJ.ZIP");  // 14 characters into 13 bytes
  r.id.set("TOOLONG");
  r.filelocation.set(std::string(60, 'x'));
  auto bytes = asstring(filebase::encode(r));
  EXPECT_EQ(bytes.substr(0, 13), field("ABCDEFGHIJ.Z", 13));
  EXPECT_EQ(bytes.substr(106, 5), field("TOOL", 5));
  EXPECT_EQ(bytes.substr(45, 41), field(std::string(40, 'x'), 41));
  EXPECT_EQ(bytes.substr(13, 4), std::string(4, '\0'));  // filesize untouched by the long name
}

TEST(FileRecord, AFieldFromDiskWithoutTerminatorIsReadWhole) {
  std::string bytes(338, '\0');
  // All 13 bytes are filled, which set() would not do as it keeps the last for the terminator.
  // Decoding must therefore accept a full field and bound the text by the width instead of relying
  // on a zero.
  bytes.replace(0, 13, "ABCDEFGHIJKLM");
  filerecord r = filebase::decodefilerecord(asbytes<338>(bytes));
  EXPECT_EQ(r.file.view(), "ABCDEFGHIJKLM");
}

TEST(FileIndexRecord, GoldenBytes) {
  fileindexrecord e;
  e.file.set("ABCDEFGH.ZIP");
  e.id.set("UPLD");
  e.record = 10;
  e.binarydate = filebase::binarydate(dosdate(1994, 3, 1));
  // The index record is 13 + 5 + 4 + 4 = 26 bytes, both numbers being 32 bits wide and
  // little-endian: 301104 is 0x00049830, stored as 30 98 04 00.
  std::string expected = field("ABCDEFGH.ZIP", 13) + field("UPLD", 5) +
                         std::string("\x0a\x00\x00\x00", 4) +
                         std::string("\x30\x98\x04\x00", 4);  // 301104
  ASSERT_EQ(expected.size(), filebase::fileindexrecordsize);
  EXPECT_EQ(asstring(filebase::encode(e)), expected);
}

TEST(FileIndexRecord, RoundTripKeepsNegativeNumbers) {
  fileindexrecord e;
  e.file.set("4DOS.ZIP");
  e.id.set("OBBS");
  // Both numbers are signed on disk, so negative values must come back as they were.
  e.record = -5;
  e.binarydate = -123456789;
  auto bytes = filebase::encode(e);
  fileindexrecord back = filebase::decodefileindexrecord(bytes);
  EXPECT_EQ(back.file.view(), "4DOS.ZIP");
  EXPECT_EQ(back.id.view(), "OBBS");
  EXPECT_EQ(back.record, -5);
  EXPECT_EQ(back.binarydate, -123456789);
  EXPECT_EQ(filebase::encode(back), bytes);
}

TEST(Dates, TextAndBinaryFormsAcrossCenturies) {
  struct datecase {
    int year, month, day;
    const char* text;
    std::int32_t binary;
  };
  // The binary form reads as decimal digits: month, two-digit day, then the year less 1890 without
  // padding. 15 July 2024 is 7, 15, 134, so 715134. Its values do not sort by date: the last day
  // of 1999 gives 1231109, the next day 101110. The text form keeps two year digits, so 2107 shows
  // as 07.
  const datecase cases[] = {
      {1994, 3, 1, "03/01/94", 301104},    {1980, 1, 1, "01/01/80", 10190},
      {1985, 12, 31, "12/31/85", 123195},  {1999, 12, 31, "12/31/99", 1231109},
      {2000, 1, 1, "01/01/00", 101110},    {2024, 7, 15, "07/15/24", 715134},
      {2107, 12, 31, "12/31/07", 1231217},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint16_t d = dosdate(c.year, c.month, c.day);
    EXPECT_EQ(filebase::dosdatetext(d), c.text);
    EXPECT_EQ(filebase::binarydate(d), c.binary);
  }
}

}  // namespace
