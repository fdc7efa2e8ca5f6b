#pragma once
// Helpers for the FILES.BBS pass tests: the DOS date of a file, and the file base's bytes built by
// hand from the record layouts, so a test compares against what it spells out. A file gets a
// chosen date with testsupport::setfiledate.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace filesbbstest {

struct dosdate {
  std::string text;         // MM/DD/YY
  std::int32_t binary = 0;  // month, day, year count + 90 as one decimal number
};

inline dosdate dateof(int year, int month, int day) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", month, day, (year - 1980 + 80) % 100);
  char binary[40];
  std::snprintf(binary, sizeof binary, "%02d%02d%02d", month, day, year - 1980 + 90);
  return {text, std::stoi(binary)};
}

// The date a file's modification time gives, in local time.
inline dosdate dateof(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  std::tm t{};
  localtime_r(&st.st_mtime, &t);
  return dateof(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

inline std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A text field: the text, then zeros to the width.
inline std::string field(const std::string& text, std::size_t width) {
  EXPECT_LT(text.size(), width) << text;
  return text + std::string(width - text.size(), '\0');
}

inline std::string descrip(const std::array<std::string, 5>& lines) {
  const std::size_t widths[5] = {45, 45, 45, 45, 44};
  std::string out;
  for (std::size_t i = 0; i < 5; ++i) {
    std::string line = lines[i].substr(0, widths[i]);
    out += line + std::string(widths[i] - line.size(), ' ');
  }
  return out + " ";
}

struct expectedrecord {
  std::string file;
  std::uint32_t filesize = 0;
  std::string uploadedby = "CDB";
  std::string filelocation;
  dosdate date;
  std::string id = "UPLD";
  std::array<std::string, 5> lines;
};

inline std::string recordbytes(const expectedrecord& r) {
  std::string out = field(r.file, 13) + le(r.filesize, 4) + field(r.uploadedby, 26) + le(0, 2) +
                    field(r.filelocation, 41) + field("00/00/00", 9) + field(r.date.text, 9) +
                    le(0, 2) + field(r.id, 5) + descrip(r.lines) + le(0, 2);
  EXPECT_EQ(out.size(), 338u);
  return out;
}

inline std::string entrybytes(const std::string& file, const std::string& id, std::int32_t record,
                              std::int32_t binarydate) {
  return field(file, 13) + field(id, 5) + le(static_cast<std::uint32_t>(record), 4) +
         le(static_cast<std::uint32_t>(binarydate), 4);
}

// The smallest ZIP: an end-of-central-directory record and no members.
inline std::string emptyzip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// The smallest ZIP once stamped with the test board's comment.
inline std::string stampedemptyzip() {
  const std::string& comment = testsupport::board::comment();
  return std::string("PK\x05\x06", 4) + std::string(16, '\0') +
         le(static_cast<std::uint32_t>(comment.size()), 2) + comment;
}

// The file base holds name already, as a run catalogued it: its copy of bytes in the upload
// folder, its record appended to FILEBASE.DAT and its entry to the index.
inline void cataloguedalready(const testsupport::board& b, const std::string& name,
                              const std::string& bytes, const std::string& id = "UPLD") {
  testsupport::writefile(b.download() / name, bytes);
  std::string dat = b.filebasedat();
  auto number = static_cast<std::int32_t>(dat.size() / 338);
  dosdate date = dateof(1994, 3, 1);
  testsupport::writefile(b.files() / "FILEBASE.DAT",
                         dat + recordbytes({name,
                                            static_cast<std::uint32_t>(bytes.size()),
                                            "CDB",
                                            "\\TARN\\DOWNLOAD\\" + name,
                                            date,
                                            id,
                                            {"Catalogued before", "", "", "", ""}}));
  std::filesystem::path index = b.files() / (std::string("FILEBASE.") + name[0]);
  std::string entries = std::filesystem::exists(index) ? testsupport::readfile(index) : "";
  testsupport::writefile(index, entries + entrybytes(name, id, number, date.binary));
}

}  // namespace filesbbstest
