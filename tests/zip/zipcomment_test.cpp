// Stamping a ZIP comment in place: against a libzip rewrite of the same archive it gives the same
// comment and members, Info-ZIP accepts the result, and only the end record and comment change,
// for ZIP64 archives too; bytes behind the comment go; what is no ZIP, or a comment too long, is
// not stamped and leaves the file as it was (the shapes of old archives are in ziplayout_test).

#include "zip/zipcomment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <span>

#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::membernames;
using testsupport::readfile;
using testsupport::writefile;
using zipfile::soundness;

std::span<const std::byte> bytesof(const std::string& text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

host::result<soundness> stamp(const fs::path& zip, const std::string& comment) {
  return zipfile::stampzipcomment(zip.string(), bytesof(comment));
}

// Sets a comment the way every other tool does: libzip writes the archive anew.
void libzipcomment(const fs::path& zip, const std::string& comment) {
  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), 0, &error);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(
      zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size())),
      0);
  ASSERT_EQ(zip_close(archive), 0);
}

class StampTest : public ::testing::Test {
 protected:
  // An archive made by Info-ZIP's zip, with extra options such as "-fz" for ZIP64.
  fs::path infozip(const std::string& name, const std::string& comment,
                   const std::string& option = "") {
    writefile(dir / "README.TXT", readfile(testsupport::fixture("fixtures/convert/README.TXT")));
    writefile(dir / "DATA.BIN", readfile(testsupport::fixture("fixtures/convert/DATA.BIN")));
    std::vector<std::string> argv{"/usr/bin/zip", "-q"};
    if (!option.empty()) argv.push_back(option);
    argv.insert(argv.end(), {name, "README.TXT", "DATA.BIN"});
    EXPECT_EQ(testsupport::run(argv, dir.path()).status, 0);
    if (!comment.empty()) libzipcomment(dir / name, comment);
    return dir / name;
  }

  testsupport::tempdir dir;
};

TEST_F(StampTest, InPlaceGivesWhatALibzipRewriteGives) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "Stored by the Quorvale board\r\n"},
      {"a much longer comment than the one that replaces it\r\n", "short"},
      {"short", ""},
      {"same", "SAME"},
      {"", std::string(65535, 'c')},
      // An end record further from the end than the first, short look reaches.
      {std::string(10000, 'o'), "new"},
      {std::string(65535, 'o'), std::string(65535, 'n')},
  };
  for (const auto& [oldcomment, newcomment] : cases) {
    SCOPED_TRACE(newcomment.substr(0, 20));
    fs::path inplace = infozip("A.ZIP", oldcomment);
    fs::path rewritten = dir / "B.ZIP";
    fs::copy_file(inplace, rewritten, fs::copy_options::overwrite_existing);
    std::string before = readfile(inplace);

    EXPECT_EQ(stamp(inplace, newcomment), soundness::sound);
    libzipcomment(rewritten, newcomment);

    EXPECT_TRUE(testsupport::unziptest(inplace));
    EXPECT_TRUE(testsupport::unziptest(rewritten));
    EXPECT_EQ(testsupport::zipcomment(inplace), newcomment);
    EXPECT_EQ(testsupport::zipcomment(rewritten), newcomment);
    EXPECT_EQ(testsupport::zipmembers(inplace, membernames::dosupper),
              testsupport::zipmembers(rewritten, membernames::dosupper));
    // Only the comment length and the comment behind it differ.
    std::string after = readfile(inplace);
    std::size_t commentlengthat = before.size() - oldcomment.size() - 2;
    EXPECT_EQ(after.size(), before.size() - oldcomment.size() + newcomment.size());
    EXPECT_EQ(after.substr(0, commentlengthat), before.substr(0, commentlengthat));
    EXPECT_EQ(after.substr(commentlengthat + 2), newcomment);
    fs::remove(inplace);
  }
}

TEST_F(StampTest, ACommentHoldingTheSignatureOfAnEndRecordIsStampedOver) {
  // libzip takes no such comment, so both stamps are our own. The second fake is a whole end
  // record that runs to the end of the file, but its central directory is not where it says.
  const std::vector<std::string> fakes{"PK\x05\x06 is how an end record begins",
                                       std::string("PK\x05\x06", 4) + std::string(18, '\0')};
  for (const auto& fake : fakes) {
    fs::path zip = infozip("A.ZIP", "");
    ASSERT_EQ(stamp(zip, fake), soundness::sound);
    std::size_t size = fs::file_size(zip);
    ASSERT_EQ(stamp(zip, "plain"), soundness::sound);
    EXPECT_EQ(testsupport::zipcomment(zip), "plain");
    EXPECT_EQ(fs::file_size(zip), size - fake.size() + 5);
    EXPECT_TRUE(testsupport::unziptest(zip));
    fs::remove(zip);
  }
}

TEST_F(StampTest, AZip64ArchiveIsStampedInPlace) {
  // libzip itself refuses a comment that looks like CP437, as a DOS board's often does; in place
  // there is no such limit.
  for (const std::string comment : {"board comment", "\xdb\xb2 Quorvale \xb2\xdb\r\n\x1a"}) {
    SCOPED_TRACE(comment);
    fs::path zip = infozip("BIG.ZIP", "", "-fz");
    std::string before = readfile(zip);
    EXPECT_EQ(stamp(zip, comment), soundness::sound);
    EXPECT_TRUE(testsupport::unziptest(zip));
    EXPECT_EQ(testsupport::zipcomment(zip), comment);
    EXPECT_EQ(readfile(zip),
              before.substr(0, before.size() - 2) + char(comment.size()) + '\0' + comment);
    fs::remove(zip);
  }
}

TEST_F(StampTest, BytesBehindTheEndRecordAreNoPartOfTheStampedArchive) {
  // A transfer's padding, or anything else behind the comment: the archive ends at its comment.
  fs::path zip = infozip("TAIL.ZIP", "comment");
  std::string before = readfile(zip);
  writefile(zip, before + "trailing bytes of something else");
  EXPECT_EQ(stamp(zip, "new"), soundness::sound);
  EXPECT_EQ(readfile(zip), before.substr(0, before.size() - 9) + std::string("\x03\0", 2) + "new");
  EXPECT_TRUE(testsupport::unziptest(zip));
}

TEST_F(StampTest, WhatCannotBeStampedIsLeftAsItWas) {
  writefile(dir / "NOTZIP.ZIP",
            "this is no archive, though it is long enough to hold an end record");
  EXPECT_EQ(stamp(dir / "NOTZIP.ZIP", "x"), soundness::damaged);
  EXPECT_EQ(readfile(dir / "NOTZIP.ZIP"),
            "this is no archive, though it is long enough to hold an end record");

  fs::path zip = infozip("A.ZIP", "kept");
  std::string before = readfile(zip);
  EXPECT_FALSE(stamp(zip, std::string(65536, 'x')));
  EXPECT_EQ(readfile(zip), before);

  EXPECT_FALSE(stamp(dir / "MISSING.ZIP", "x"));
  EXPECT_FALSE(fs::exists(dir / "MISSING.ZIP"));
}

TEST_F(StampTest, TheStampedFileIsDatedWhenItWasStamped) {
  fs::path zip = infozip("A.ZIP", "");
  struct timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), old, 0), 0);
  std::time_t start = std::time(nullptr);
  ASSERT_EQ(stamp(zip, "new"), soundness::sound);
  struct stat st;
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, start - 1);
}

}  // namespace
