// The CRC-32 of a whole file as tickets state it: the standard check value, files of several
// read blocks with and without a short last one, agreement with zlib's independent CRC, and
// nothing for what cannot be read as a file.
#include "host/filecrc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <span>
#include <string>

#include "host/crc32.h"
#include "tests/support/randombytes.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::tempdir;
using testsupport::workingdirectory;
using testsupport::writefile;

std::span<const std::byte> bytesof(const std::string& text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

std::uint32_t zlibcrc(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

TEST(FileCrc, WholeFilesAgreeWithTheStandardAndWithZlib) {
  tempdir dir;
  workingdirectory here(dir.path());
  writefile(dir / "CHECK.TXT", "123456789");
  EXPECT_EQ(host::filecrc32("CHECK.TXT"), 0xCBF43926u);  // the CRC-32 check value
  writefile(dir / "EMPTY.ZIP", "");
  EXPECT_EQ(host::filecrc32("EMPTY.ZIP"), 0u);

  // Around the read block of 256 KB: one short block, exact blocks, a short last block.
  for (std::size_t length : {1000u, 256u * 1024u, 512u * 1024u, 1024u * 1024u + 17u}) {
    SCOPED_TRACE(length);
    std::string data = testsupport::randombytes(length, length);
    writefile(dir / "DATA.BIN", data);
    EXPECT_EQ(host::filecrc32("DATA.BIN"), zlibcrc(data));
  }
}

TEST(FileCrc, NothingForWhatCannotBeReadAsAFile) {
  tempdir dir;
  workingdirectory here(dir.path());
  EXPECT_FALSE(host::filecrc32("MISSING.ZIP"));
  std::filesystem::create_directory(dir / "FOLDER.ZIP");
  EXPECT_FALSE(host::filecrc32("FOLDER.ZIP"));
}

TEST(FileCrc, CrcOfPartsGoesOn) {
  std::string a = testsupport::randombytes(5000, 1), b = testsupport::randombytes(3000, 2);
  EXPECT_EQ(host::crc32of(bytesof(b), host::crc32of(bytesof(a))), zlibcrc(a + b));
  EXPECT_EQ(host::crc32of(bytesof("")), 0u);
}

}  // namespace
