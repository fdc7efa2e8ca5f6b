#pragma once
// The file base's two on-disk records, and their encoding to and from bytes.
//
// All numbers little-endian, fields packed with no gaps. Text fields end in a zero byte inside
// their width (so hold width - 1 characters); descrip alone is filled to its width, no zero.
//
// filerecord (FILEBASE.DAT, record n at n * 338), 338 bytes:
//   off  width  type    field         meaning
//     0     13  text    file          file name, DOS 8.3
//    13      4  u32     filesize      length in bytes
//    17     26  text    uploadedby    uploader name
//    43      2  i16     timesdled     download counter
//    45     41  text    filelocation  upload directory, '\', file name
//    86      9  text    lastdl        date of last download, MM/DD/YY
//    95      9  text    dateoful      upload date, MM/DD/YY
//   104      2  i16     freefile      free-download flag
//   106      5  text    id            area tag
//   111    225  fixed   descrip       five space-padded lines of 45,45,45,45,44 and a space
//   336      2  i16     deleteflag    deletion mark
//
// fileindexrecord (FILEBASE.<first character of name>, entry k at k * 26), 26 bytes:
//   off  width  type    field         meaning
//     0     13  text    file          file name, as in the filerecord
//    13      5  text    id            area tag, as in the filerecord
//    18      4  i32     record        number of the filerecord in FILEBASE.DAT
//    22      4  i32     binarydate    numeric date stamp (see binarydate below)

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace filebase {

inline constexpr std::size_t filerecordsize = 338;
inline constexpr std::size_t fileindexrecordsize = 26;
inline constexpr std::size_t descripsize = 225;
inline constexpr std::array<std::size_t, 5> descripwidths = {45, 45, 45, 45, 44};

using filerecordbytes = std::array<std::byte, filerecordsize>;
using fileindexrecordbytes = std::array<std::byte, fileindexrecordsize>;

// A zero-terminated text field of a fixed width. Setting it never stores more than width - 1
// characters, so the terminator always fits.
template <std::size_t width>
class textfield {
 public:
  static constexpr std::size_t capacity = width - 1;

  void set(std::string_view text) {
    bytes_.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), capacity), bytes_.begin());
  }
  // Up to the first zero; a field read from disk without one is taken whole.
  std::string_view view() const {
    auto end = std::find(bytes_.begin(), bytes_.end(), '\0');
    return std::string_view(bytes_.data(), static_cast<std::size_t>(end - bytes_.begin()));
  }
  std::string str() const { return std::string(view()); }
  std::array<char, width>& raw() { return bytes_; }
  const std::array<char, width>& raw() const { return bytes_; }

 private:
  std::array<char, width> bytes_{};
};

struct filerecord {
  textfield<13> file;                       ///< file name
  std::uint32_t filesize = 0;               ///< length in bytes
  textfield<26> uploadedby;                 ///< uploader
  std::int16_t timesdled = 0;               ///< download counter
  textfield<41> filelocation;               ///< full name of the stored copy
  textfield<9> lastdl;                      ///< MM/DD/YY of the last download
  textfield<9> dateoful;                    ///< MM/DD/YY of the upload
  std::int16_t freefile = 0;                ///< free-download flag
  textfield<5> id;                          ///< area tag
  std::array<char, descripsize> descrip{};  ///< five padded lines and a space, no terminator
  std::int16_t deleteflag = 0;              ///< deletion mark
};

struct fileindexrecord {
  textfield<13> file;           ///< file name
  textfield<5> id;              ///< area tag
  std::int32_t record = 0;      ///< filerecord number
  std::int32_t binarydate = 0;  ///< numeric date stamp
};

filerecordbytes encode(const filerecord& record);
filerecord decodefilerecord(const filerecordbytes& bytes);
fileindexrecordbytes encode(const fileindexrecord& entry);
fileindexrecord decodefileindexrecord(const fileindexrecordbytes& bytes);

// The descrip field for five lines: each left-justified, space-padded and cut to its width,
// then one space.
std::array<char, descripsize> makedescrip(const std::array<std::string, 5>& lines);
// One line of a descrip field, trailing spaces removed.
std::string descripline(const std::array<char, descripsize>& descrip, std::size_t line);

// Date texts and stamps from the date word of a DOS time stamp (day bits 0-4, month 5-8, years
// since 1980 9-15).
//
// MM/DD/YY; the year is printed modulo 100 so that years from 2000 on still fit the 9-byte field.
std::string dosdatetext(std::uint16_t dosdate);
// Month, day and year count + 90, each in at least two decimal digits, joined and read as one
// decimal number: 1994-03-01 gives 301104. The board's other programs read this form.
std::int32_t binarydate(std::uint16_t dosdate);

}  // namespace filebase
