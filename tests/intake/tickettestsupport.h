#pragma once
// Helpers for the ticket pass tests: tickets as a file network writes them, the CRC a ticket
// states (from zlib, apart from the CRC the pass computes), what a folder holds, and the records
// of FILEBASE.DAT by name.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/testsupport.h"

namespace tickettest {

// The five lines the pass reads by position, then extra (as "Size 12\r\nCrc ABCD\r\n").
inline std::string ticketbytes(const std::string& area, const std::string& file,
                               const std::string& desc, const std::string& extra = "") {
  return "Area " + area + "\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile " + file + "\r\nDesc " + desc +
         "\r\n" + extra;
}

// The CRC-32 of bytes as a ticket writes it: eight hexadecimal digits, upper case.
inline std::string crchex(const std::string& bytes) {
  auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(crc));
  return text;
}

// The "Size" and "Crc" lines a network's ticket carries for bytes.
inline std::string checklines(const std::string& bytes) {
  return "Size " + std::to_string(bytes.size()) + "\r\nCrc " + crchex(bytes) + "\r\n";
}

// Every file left in a folder, with its bytes.
inline std::map<std::string, std::string> filesin(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = testsupport::readfile(entry.path());
  }
  return files;
}

// FILEBASE.DAT as 338-byte records, keyed by the name each holds.
inline std::map<std::string, std::string> recordsbyname(const std::string& dat) {
  std::map<std::string, std::string> records;
  EXPECT_EQ(dat.size() % 338, 0u);
  for (std::size_t at = 0; at + 338 <= dat.size(); at += 338) {
    std::string record = dat.substr(at, 338);
    records[record.substr(0, record.find('\0'))] = record;
  }
  return records;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tickettest
