// The parallel ZIP writer: every member comes back byte for byte through libzip and passes
// Info-ZIP's test, whatever its size against the blocks it is cut into; text is deflated and
// random data stored, also within a member deflated in blocks, and low-entropy data deflated; the
// headers agree with each other and with the file (time, mode, name flags as libzip gives them);
// a member's blocks form one stream that ends where the member's data ends; the number of threads
// changes nothing; the comment can be stamped in place; a failure or an archive of another shape
// leaves nothing behind.

#include "zip/zipwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/randombytes.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"
#include "zip/zipcomment.h"

namespace {

namespace fs = std::filesystem;
using testsupport::randombytes;
using testsupport::readfile;
using testsupport::writefile;
using zipfile::zipblocksize;
using zipfile::zipshortestblock;
using zipfile::zipsource;
using zipfile::zipwrite;

// Lines of a hex dump of random bytes, cut to length: text that deflates to about half.
std::string hexdump(std::size_t length, std::uint64_t seed) {
  std::string raw = randombytes(length / 3 + 16, seed);
  std::string text;
  char line[16];
  for (std::size_t at = 0; text.size() < length; at += 16) {
    std::snprintf(line, sizeof line, "%08zx:", at);
    text += line;
    for (std::size_t i = 0; i < 16 && at + i < raw.size(); ++i) {
      std::snprintf(line, sizeof line, " %02x",
                    static_cast<unsigned char>(raw[(at + i) % raw.size()]));
      text += line;
    }
    text += "\r\n";
  }
  text.resize(length);
  return text;
}

std::uint16_t load16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t load32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(load16(b, at)) | static_cast<std::uint32_t>(load16(b, at + 2))
                                                         << 16;
}

// One member as both its headers describe it, read from the archive's bytes.
struct rawmember {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::uint16_t madeby = 0;
  std::uint32_t attributes = 0;
  std::size_t dataat = 0;  // where the member's data begins in the archive
};

// Walks the central directory and checks each local header against it and that the archive is
// laid out without gaps: local header, name, data, the next member, then the central directory
// and the end record closing the file. Failures are reported as test failures.
std::vector<rawmember> rawmembers(const fs::path& zip) {
  std::string b = readfile(zip);
  std::vector<rawmember> found;
  if (b.size() < 22) {
    ADD_FAILURE() << "too short for an end record";
    return found;
  }
  std::size_t end = b.size() - 22;
  EXPECT_EQ(load32(b, end), 0x06054b50u);
  EXPECT_EQ(load16(b, end + 20), 0u) << "no comment";
  std::uint16_t entries = load16(b, end + 10);
  EXPECT_EQ(load16(b, end + 8), entries);
  std::size_t cd = load32(b, end + 16);
  EXPECT_EQ(cd + load32(b, end + 12), end);
  std::size_t at = cd;
  std::size_t expectedlocal = 0;
  for (unsigned i = 0; i < entries && at + 46 <= end; ++i) {
    rawmember m;
    EXPECT_EQ(load32(b, at), 0x02014b50u);
    m.madeby = load16(b, at + 4);
    EXPECT_EQ(load16(b, at + 6), 20u);
    m.flags = load16(b, at + 8);
    m.method = load16(b, at + 10);
    m.crc = load32(b, at + 16);
    m.packed = load32(b, at + 20);
    m.size = load32(b, at + 24);
    std::size_t namelength = load16(b, at + 28);
    EXPECT_EQ(load16(b, at + 30), 0u);
    EXPECT_EQ(load16(b, at + 32), 0u);
    m.attributes = load32(b, at + 38);
    std::size_t local = load32(b, at + 42);
    m.name = b.substr(at + 46, namelength);
    EXPECT_EQ(local, expectedlocal) << m.name << " follows the member before without a gap";
    if (local + 30 > b.size()) break;
    EXPECT_EQ(load32(b, local), 0x04034b50u) << m.name;
    EXPECT_EQ(load16(b, local + 4), 20u) << m.name;
    EXPECT_EQ(load16(b, local + 6), m.flags) << m.name;
    EXPECT_EQ(m.flags & 0x0008, 0) << m.name << ": no data descriptor";
    EXPECT_EQ(load16(b, local + 8), m.method) << m.name;
    EXPECT_EQ(load16(b, local + 10), load16(b, at + 12)) << m.name << ": time";
    EXPECT_EQ(load16(b, local + 12), load16(b, at + 14)) << m.name << ": date";
    EXPECT_EQ(load32(b, local + 14), m.crc) << m.name;
    EXPECT_EQ(load32(b, local + 18), m.packed) << m.name;
    EXPECT_EQ(load32(b, local + 22), m.size) << m.name;
    EXPECT_EQ(load16(b, local + 26), namelength) << m.name;
    EXPECT_EQ(load16(b, local + 28), 0u) << m.name;
    EXPECT_EQ(b.substr(local + 30, namelength), m.name);
    m.dataat = local + 30 + namelength;
    expectedlocal = local + 30 + namelength + m.packed;
    at += 46 + namelength;
    found.push_back(m);
  }
  EXPECT_EQ(expectedlocal, cd) << "the central directory follows the last member";
  EXPECT_EQ(at, end);
  return found;
}

// Info-ZIP's name for each member's method ("defN", "stor"), by name.
std::map<std::string, std::string> zipinfomethods(const fs::path& zip) {
  auto result = testsupport::run({"/usr/bin/zipinfo", "-s", zip.string()}, zip.parent_path());
  EXPECT_EQ(result.status, 0) << result.errors;
  std::map<std::string, std::string> methods;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '-') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 9) methods[w.back()] = w[5];
  }
  return methods;
}

std::string crcof(const std::string& data) {
  return std::to_string(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class ZipWriterTest : public ::testing::Test {
 protected:
  // Writes each member's data to a file of its own and notes it for the archive.
  void add(const std::string& name, const std::string& data) {
    fs::path file = dir / "in" / name;
    fs::create_directories(file.parent_path());
    writefile(file, data);
    sources.push_back({file.string(), name});
    expected[name] = data;
  }
  zipwrite write(const fs::path& zip, unsigned threads = 0) {
    return zipfile::writenewzip(zip.string(), sources, {threads, ""});
  }
  // What the archive's folder holds besides the inputs.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename() != "in") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testsupport::tempdir dir;
  std::vector<zipsource> sources;
  std::map<std::string, std::string> expected;
};

TEST_F(ZipWriterTest, EveryMemberComesBackWhateverItsSizeAgainstTheBlock) {
  add("EMPTY.TXT", "");
  add("ONE.TXT", "x");
  add("BLOCK.TXT", hexdump(2 * zipshortestblock - 1, 1));
  add("RANDOM.BIN", randombytes(3 * zipshortestblock + 4097, 2));
  add("BLOCK1.TXT", hexdump(2 * zipshortestblock, 3));
  add("SEVERAL.TXT", hexdump(5 * zipshortestblock + 77777, 4));
  add("SUB/DEEPER/DEEPEST/NOTE.TXT", hexdump(40000, 5));
  add("SUB/LAST.BIN", randombytes(1000, 6));
  // Blocks of noise between text are not deflated but stored within the member's one stream.
  add("MIXED.DAT", hexdump(zipshortestblock, 11) + randombytes(3 * zipshortestblock, 12) +
                       hexdump(zipshortestblock, 13));
  ASSERT_EQ(zipfile::cutintoblocks(expected["MIXED.DAT"].size()).count, 4u);
  // Bytes of few values, deflated at the level for low entropy.
  std::string picture = randombytes(300000, 14);
  for (char& c : picture) c = static_cast<char>(c & 0x03);
  add("PICTURE.BMP", picture);
  const fs::path zip = dir / "NEW.ZIP";

  ASSERT_EQ(write(zip), zipwrite::written);

  EXPECT_EQ(testsupport::zipmembers(zip), expected);
  EXPECT_TRUE(testsupport::unziptest(zip));
  const std::map<std::string, std::string> methods{{"EMPTY.TXT", "stor"},
                                                   {"ONE.TXT", "stor"},
                                                   {"BLOCK.TXT", "defN"},
                                                   {"RANDOM.BIN", "stor"},
                                                   {"BLOCK1.TXT", "defN"},
                                                   {"SEVERAL.TXT", "defN"},
                                                   {"SUB/DEEPER/DEEPEST/NOTE.TXT", "defN"},
                                                   {"SUB/LAST.BIN", "stor"},
                                                   {"MIXED.DAT", "defN"},
                                                   {"PICTURE.BMP", "defN"}};
  EXPECT_EQ(zipinfomethods(zip), methods);

  auto raw = rawmembers(zip);
  ASSERT_EQ(raw.size(), sources.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    SCOPED_TRACE(raw[i].name);
    EXPECT_EQ(raw[i].name, sources[i].name) << "members in the order given";
    const std::string& data = expected[raw[i].name];
    EXPECT_EQ(raw[i].size, data.size());
    EXPECT_EQ(std::to_string(raw[i].crc), crcof(data));
    if (raw[i].method == 8) {
      EXPECT_LT(raw[i].packed, data.size());
    } else {
      EXPECT_EQ(raw[i].method, 0u);
      EXPECT_EQ(raw[i].packed, data.size());
    }
  }
  EXPECT_TRUE(leftovers() == std::vector<std::string>{"NEW.ZIP"}) << "no temporary file is left";
}

TEST(BlockCut, AMemberIsCutIntoAsManyBlocksAsThereMayBeThreadsNoneTooShort) {
  const std::uint64_t shortest = zipshortestblock;
  const std::uint64_t longest = zipblocksize;
  struct cutcase {
    std::uint64_t length;
    std::uint64_t count;
  };
  // Each block but the last holds 5 / (5 count + 1) of the member: the first cut comes at 11/5 of
  // the shortest block, the eighth at 41/5.
  const std::vector<cutcase> cases{
      {0, 1},
      {1, 1},
      {(11 * shortest + 4) / 5 - 1, 1},
      {(11 * shortest + 4) / 5, 2},
      {(16 * shortest + 4) / 5, 3},
      {(41 * shortest + 4) / 5 - 1, zipfile::zipmostblocks - 1},
      {(41 * shortest + 4) / 5, zipfile::zipmostblocks},
      {40 * shortest, zipfile::zipmostblocks},
      {zipfile::zipmostblocks * longest + 1, zipfile::zipmostblocks + 1},
      {100 * longest, 100},
      {std::uint64_t{3} << 32, ((std::uint64_t{3} << 32) + longest - 1) / longest},
  };
  for (const cutcase& c : cases) {
    SCOPED_TRACE(c.length);
    zipfile::blockcut cut = zipfile::cutintoblocks(c.length);
    EXPECT_EQ(cut.count, c.count);
    if (cut.count == 1) {
      EXPECT_EQ(cut.length, c.length);
      continue;
    }
    // Every block but the last is of the length given; the last takes the rest and is the longest
    // by about a fifth, since the others are walked once more after they are deflated.
    std::uint64_t last = c.length - (cut.count - 1) * cut.length;
    EXPECT_GE(cut.length, shortest);
    EXPECT_LE(cut.length, longest);
    EXPECT_GT(last, cut.length);
    EXPECT_LE(last, cut.length + cut.length / 5 + 1);
  }
}

TEST_F(ZipWriterTest, TheBlocksOfAMemberFormOneStreamEndingWithTheMembersData) {
  // Three blocks: the first two are made to go on, the last ends the stream.
  const std::string data = hexdump(4 * zipshortestblock, 7);
  ASSERT_EQ(zipfile::cutintoblocks(data.size()).count, 3u);
  add("THREE.TXT", data);
  add("AFTER.TXT", hexdump(5000, 8));
  const fs::path zip = dir / "NEW.ZIP";
  ASSERT_EQ(write(zip), zipwrite::written);

  auto raw = rawmembers(zip);
  ASSERT_EQ(raw.size(), 2u);
  ASSERT_EQ(raw[0].method, 8u);
  EXPECT_LT(raw[0].packed, data.size() * 6 / 10) << "a hex dump deflates to about half";
  // Raw inflate of the member's data alone: one stream, all of the data, and not a byte after it.
  std::string archive = readfile(zip);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(data.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(archive.data() + raw[0].dataat);
  z.avail_in = raw[0].packed;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "the stream ends where the member's data ends";
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_TRUE(out == data) << "inflated to " << out.size() << " bytes of " << data.size();
  EXPECT_EQ(testsupport::zipmembers(zip), expected);
}

TEST_F(ZipWriterTest, TheNumberOfThreadsChangesNoByte) {
  add("A.TXT", hexdump(3 * zipshortestblock + 5, 8));
  add("B.BIN", randombytes(2 * zipshortestblock, 9));
  for (int i = 0; i < 20; ++i)
    add("SMALL/F" + std::to_string(i) + ".TXT", hexdump(1000 + 3000 * i, 10 + i));
  add("Z.TXT", hexdump(9 * zipshortestblock + 3, 40));
  ASSERT_EQ(write(dir / "ONE.ZIP", 1), zipwrite::written);
  ASSERT_EQ(write(dir / "THREE.ZIP", 3), zipwrite::written);
  ASSERT_EQ(write(dir / "EIGHT.ZIP", 8), zipwrite::written);
  std::string one = readfile(dir / "ONE.ZIP");
  EXPECT_EQ(readfile(dir / "THREE.ZIP"), one);
  EXPECT_EQ(readfile(dir / "EIGHT.ZIP"), one);
  EXPECT_EQ(testsupport::zipmembers(dir / "EIGHT.ZIP"), expected);
  EXPECT_TRUE(testsupport::unziptest(dir / "EIGHT.ZIP"));
}

TEST_F(ZipWriterTest, HeadersCarryTheFilesTimeAndModeAsLibzipReadsThem) {
  add("OLD.TXT", hexdump(5000, 11));
  add("TOOL.EXE", randombytes(300, 12));
  testsupport::setfiledate(dir / "in" / "OLD.TXT", 1994, 6, 15);
  testsupport::setfiledate(dir / "in" / "TOOL.EXE", 2021, 12, 31);
  fs::permissions(dir / "in" / "TOOL.EXE",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path zip = dir / "NEW.ZIP";
  ASSERT_EQ(write(zip), zipwrite::written);

  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  for (zip_uint64_t i = 0; i < 2; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &st), 0);
    SCOPED_TRACE(st.name);
    struct stat file;
    ASSERT_EQ(::stat((dir / "in" / st.name).c_str(), &file), 0);
    EXPECT_EQ(st.mtime, file.st_mtime) << "noon local time, even seconds, survives the DOS stamp";
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes), 0);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes >> 16, file.st_mode & 0xffff);
  }
  zip_discard(archive);
}

TEST_F(ZipWriterTest, NamesAreFlaggedUtf8AsLibzipFlagsThem) {
  const std::vector<std::string> names{
      "PLAIN.TXT", "caf\xc3\xa9.txt", "\x82t\xe9.TXT",        "\xc3\xa9\xff",
      "\xe2\x82",  "tab\there",       "ctl\x01\xc3\xa9",      "\xf0\x9f\x98\x80.TXT",
      "\xc0\x80",  "\xed\xa0\x80",    "\xf8\x88\x80\x80\x80", "a\xc2\xa0",
      "\x7f"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    // libzip's own choice, from an archive it wrote.
    fs::path theirs = dir / ("LIBZIP" + std::to_string(i) + ".ZIP");
    int error = 0;
    zip_t* archive = zip_open(theirs.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
    ASSERT_GE(zip_file_add(archive, names[i].c_str(), source, ZIP_FL_ENC_GUESS), 0);
    ASSERT_EQ(zip_close(archive), 0);
    std::string bytes = readfile(theirs);
    std::uint16_t libzipflags = load16(bytes, bytes.find("PK\x01\x02") + 8);

    EXPECT_EQ(zipfile::zipnameflags(names[i]), libzipflags);
    sources.clear();
    add("N" + std::to_string(i) + "/" + names[i], "x");
    fs::path ours = dir / ("OURS" + std::to_string(i) + ".ZIP");
    ASSERT_EQ(write(ours), zipwrite::written);
    auto raw = rawmembers(ours);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].flags, libzipflags);
    EXPECT_EQ(raw[0].name, "N" + std::to_string(i) + "/" + names[i])
        << "the name's bytes as they are";
  }
}

TEST_F(ZipWriterTest, TheCommentIsStampedInPlace) {
  add("README.TXT", readfile(testsupport::fixture("fixtures/convert/README.TXT")));
  add("DATA.BIN", randombytes(2 * zipshortestblock + 10, 13));
  const fs::path zip = dir / "NEW.ZIP";
  ASSERT_EQ(write(zip), zipwrite::written);
  const std::string comment = "\xdb\xb2 Quorvale BBS \xb2\xdb\r\n";
  EXPECT_EQ(zipfile::stampzipcomment(zip.string(),
                                     std::as_bytes(std::span(comment.data(), comment.size()))),
            zipfile::soundness::sound);
  EXPECT_EQ(testsupport::zipcomment(zip), comment);
  EXPECT_EQ(testsupport::zipmembers(zip), expected);
  EXPECT_TRUE(testsupport::unziptest(zip));
}

TEST_F(ZipWriterTest, AMemberThatCannotBeReadLeavesNoArchive) {
  add("GOOD.TXT", hexdump(3 * zipshortestblock, 14));
  add("GONE.TXT", "soon gone");
  add("AFTER.TXT", hexdump(1000, 15));
  fs::remove(dir / "in" / "GONE.TXT");
  EXPECT_EQ(write(dir / "NEW.ZIP"), zipwrite::failed);
  EXPECT_TRUE(leftovers().empty()) << "neither the archive nor its temporary file";

  EXPECT_EQ(write(dir / "NOFOLDER" / "NEW.ZIP"), zipwrite::failed);
  EXPECT_TRUE(leftovers().empty());

  // The threads are kept for the next archive, which finds none of this one's blocks.
  sources.erase(sources.begin() + 1);
  expected.erase("GONE.TXT");
  ASSERT_EQ(write(dir / "NEW.ZIP"), zipwrite::written);
  EXPECT_EQ(testsupport::zipmembers(dir / "NEW.ZIP"), expected);
}

TEST_F(ZipWriterTest, ArchivesWrittenAtOnceComeOutWhole) {
  add("A.TXT", hexdump(3 * zipshortestblock, 20));
  add("B.BIN", randombytes(zipshortestblock, 21));
  ASSERT_EQ(write(dir / "FIRST.ZIP"), zipwrite::written);
  const std::string first = readfile(dir / "FIRST.ZIP");

  // Threads of one process share the deflating threads, one archive after the other.
  std::vector<std::thread> writers;
  std::vector<zipwrite> results(4, zipwrite::failed);
  for (std::size_t i = 0; i < results.size(); ++i) {
    writers.emplace_back([&, i] { results[i] = write(dir / ("AT" + std::to_string(i) + ".ZIP")); });
  }
  for (auto& w : writers) w.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], zipwrite::written);
    EXPECT_EQ(readfile(dir / ("AT" + std::to_string(i) + ".ZIP")), first) << i;
  }
}

TEST_F(ZipWriterTest, AnArchiveWrittenInAForkedChildComesOutWhole) {
  add("A.TXT", hexdump(3 * zipshortestblock, 20));
  add("B.BIN", randombytes(zipshortestblock, 21));
  ASSERT_EQ(write(dir / "FIRST.ZIP"), zipwrite::written);
  const std::string first = readfile(dir / "FIRST.ZIP");

  // A child forked after a write has none of the parent's threads: it deflates with its own.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);  // a child waiting for threads it does not have would never end
    bool same =
        write(dir / "CHILD.ZIP") == zipwrite::written && readfile(dir / "CHILD.ZIP") == first;
    ::_exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(ZipWriterTest, ALinkInAMembersPlaceIsNotFollowed) {
  writefile(dir / "secret", "outside");
  add("LINK.TXT", "placeholder");
  fs::remove(dir / "in" / "LINK.TXT");
  fs::create_symlink(dir / "secret", dir / "in" / "LINK.TXT");
  EXPECT_EQ(write(dir / "NEW.ZIP"), zipwrite::failed);
  EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
}

TEST_F(ZipWriterTest, MoreMembersThanThePlainFormatHoldsAreLeftToLibzip) {
  // The check comes before any file is opened, so the members need not exist.
  std::vector<zipsource> many(65535, zipsource{(dir / "none").string(), ""});
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "F" + std::to_string(i);
  EXPECT_EQ(zipfile::writenewzip((dir / "MANY.ZIP").string(), many), zipwrite::unsuitable);
  std::vector<zipsource> longname{{(dir / "none").string(), std::string(65536, 'n')}};
  EXPECT_EQ(zipfile::writenewzip((dir / "LONG.ZIP").string(), longname), zipwrite::unsuitable);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
