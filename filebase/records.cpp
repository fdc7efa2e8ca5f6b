// Byte-exact encoding of the file base records.
#include "filebase/records.h"

#include <cstdio>

#include "host/littleendian.h"

namespace filebase {

namespace {

// Field offsets, as in the layout tables of records.h.
namespace fr {
// Each offset is the one before it plus that field's width: file takes 13 bytes, so filesize
// starts at 13, its 4 bytes put uploadedby at 17, and 17 + 26 puts timesdled at 43. The asserts
// below tie only the last two fields to the sizes in records.h, so a changed width earlier on has
// to be carried through by hand.
inline constexpr std::size_t file = 0, filesize = 13, uploadedby = 17, timesdled = 43,
                             filelocation = 45, lastdl = 86, dateoful = 95, freefile = 104,
                             id = 106, descrip = 111, deleteflag = 336;
static_assert(deleteflag + 2 == filerecordsize);
static_assert(descrip + descripsize == deleteflag);
}  // namespace fr

namespace fi {
inline constexpr std::size_t file = 0, id = 13, record = 18, binarydate = 22;
static_assert(binarydate + 4 == fileindexrecordsize);
}  // namespace fi

// The five line widths and the closing space fill the field: 224 + 1 = 225. The numbers repeat
// descripwidths, so the two change together.
static_assert(45 + 45 + 45 + 45 + 44 + 1 == descripsize);

using host::load16;
using host::load32;
using host::store16;
using host::store32;

// Copies the whole width, with whatever stands after the terminator, so a record decoded and
// encoded again keeps those bytes as they were.
template <std::size_t n, std::size_t w>
void storechars(std::array<std::byte, n>& out, std::size_t at, const std::array<char, w>& chars) {
  static_assert(w <= n);
  for (std::size_t i = 0; i < w; ++i) out[at + i] = static_cast<std::byte>(chars[i]);
}

template <std::size_t n, std::size_t w>
void loadchars(const std::array<std::byte, n>& in, std::size_t at, std::array<char, w>& chars) {
  static_assert(w <= n);
  for (std::size_t i = 0; i < w; ++i)
    chars[i] = static_cast<char>(std::to_integer<unsigned char>(in[at + i]));
}

}  // namespace

// The signed fields pass through uint16_t with their bits unchanged: -1 goes out as FF FF, and
// decodefilerecord turns that back into -1.
filerecordbytes encode(const filerecord& r) {
  filerecordbytes out{};
  storechars(out, fr::file, r.file.raw());
  store32(out, fr::filesize, r.filesize);
  storechars(out, fr::uploadedby, r.uploadedby.raw());
  store16(out, fr::timesdled, static_cast<std::uint16_t>(r.timesdled));
  storechars(out, fr::filelocation, r.filelocation.raw());
  storechars(out, fr::lastdl, r.lastdl.raw());
  storechars(out, fr::dateoful, r.dateoful.raw());
  store16(out, fr::freefile, static_cast<std::uint16_t>(r.freefile));
  storechars(out, fr::id, r.id.raw());
  storechars(out, fr::descrip, r.descrip);
  store16(out, fr::deleteflag, static_cast<std::uint16_t>(r.deleteflag));
  return out;
}

// Takes any 338 bytes without checking them. A text field that came without a terminator stays so,
// and view() then gives its full width.
filerecord decodefilerecord(const filerecordbytes& in) {
  filerecord r;
  loadchars(in, fr::file, r.file.raw());
  r.filesize = load32(in, fr::filesize);
  loadchars(in, fr::uploadedby, r.uploadedby.raw());
  r.timesdled = static_cast<std::int16_t>(load16(in, fr::timesdled));
  loadchars(in, fr::filelocation, r.filelocation.raw());
  loadchars(in, fr::lastdl, r.lastdl.raw());
  loadchars(in, fr::dateoful, r.dateoful.raw());
  r.freefile = static_cast<std::int16_t>(load16(in, fr::freefile));
  loadchars(in, fr::id, r.id.raw());
  loadchars(in, fr::descrip, r.descrip);
  r.deleteflag = static_cast<std::int16_t>(load16(in, fr::deleteflag));
  return r;
}

fileindexrecordbytes encode(const fileindexrecord& e) {
  fileindexrecordbytes out{};
  storechars(out, fi::file, e.file.raw());
  storechars(out, fi::id, e.id.raw());
  store32(out, fi::record, static_cast<std::uint32_t>(e.record));
  store32(out, fi::binarydate, static_cast<std::uint32_t>(e.binarydate));
  return out;
}

// The record number can come out negative or past the last record, so it needs a range check
// before it is used as a subscript, as checkfilebase does.
fileindexrecord decodefileindexrecord(const fileindexrecordbytes& in) {
  fileindexrecord e;
  loadchars(in, fi::file, e.file.raw());
  loadchars(in, fi::id, e.id.raw());
  e.record = static_cast<std::int32_t>(load32(in, fi::record));
  e.binarydate = static_cast<std::int32_t>(load32(in, fi::binarydate));
  return e;
}

std::array<char, descripsize> makedescrip(const std::array<std::string, 5>& lines) {
  std::array<char, descripsize> d;
  d.fill(' ');
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t take = std::min(lines[i].size(), descripwidths[i]);
    std::copy_n(lines[i].begin(), take, d.begin() + static_cast<std::ptrdiff_t>(at));
    // Moves on by the full width, not by what was copied, so the lines start at 0, 45, 90, 135 and
    // 180 however short the ones before them are.
    at += descripwidths[i];
  }
  return d;  // the last byte stays the space that stands in for the terminator
}

std::string descripline(const std::array<char, descripsize>& descrip, std::size_t line) {
  if (line >= descripwidths.size()) return {};
  std::size_t at = 0;
  for (std::size_t i = 0; i < line; ++i) at += descripwidths[i];
  std::string text(descrip.data() + at, descripwidths[line]);
  // A foreign record may carry a zero inside a line.
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  // For a line of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

namespace {
// For 1994-03-01 the date word is 7265 (14 * 512 + 3 * 32 + 1), which these three split into day
// 1, month 3 and year count 14.
int dosday(std::uint16_t d) { return d & 0x1f; }
int dosmonth(std::uint16_t d) { return (d >> 5) & 0x0f; }
int dosyearcount(std::uint16_t d) { return (d >> 9) & 0x7f; }
}  // namespace

std::string dosdatetext(std::uint16_t dosdate) {
  char text[16];
  // Year count 14 prints as 94, and 20 as 00. The masks keep each part to two digits, so the text
  // is 8 characters long.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", dosmonth(dosdate), dosday(dosdate),
                (dosyearcount(dosdate) + 80) % 100);
  return text;
}

std::int32_t binarydate(std::uint16_t dosdate) {
  int year = dosyearcount(dosdate) + 90;  // 90 to 217: two or three digits
  // The scale makes room for the year's digits. 1989-03-01 has year 99 and gives 301 * 100 + 99 =
  // 30199; from 1990 on the year has three digits and the scale is 1000.
  std::int32_t yearscale = year < 100 ? 100 : 1000;
  return (dosmonth(dosdate) * 100 + dosday(dosdate)) * yearscale + year;
}

}  // namespace filebase
