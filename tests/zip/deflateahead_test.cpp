// Files deflated ahead of their archive: what was made of a file is its whole stream, taken once
// and only for that very file unchanged; an archive written from files deflated ahead is byte for
// byte the one written without; a file changed or replaced since is packed as it is now, and a
// block's stream made ahead stands only for the bytes it was made of; what is forgotten is not
// taken; what does not fit one block, or is no ordinary file (a FIFO holds nothing up), is not
// deflated ahead.

#include "zip/deflateahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/hostfile.h"
#include "tests/support/randombytes.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"
#include "zip/deflatepool.h"
#include "zip/zipwriter.h"

namespace {

namespace fs = std::filesystem;
using testsupport::randombytes;
using testsupport::readfile;
using testsupport::writefile;

// Text that deflates to about a third.
std::string prose(std::size_t length, int seed) {
  std::string text;
  for (int i = seed; text.size() < length; ++i)
    text += "Line " + std::to_string(i * 7919 % 100000) + " of the board's own manual.\r\n";
  text.resize(length);
  return text;
}

std::string inflated(const std::vector<unsigned char>& stream, std::size_t length) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(length + 1, '\0');
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "the stream ends with the file's data";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

class DeflateAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "in");
    // The pool's threads deflate ahead; the first archive written in a process makes them.
    writefile(dir / "in" / "FIRST.TXT", "first");
    std::vector<zipfile::zipsource> first{{(dir / "in" / "FIRST.TXT").string(), "FIRST.TXT"}};
    ASSERT_EQ(zipfile::writenewzip((dir / "FIRST.ZIP").string(), first),
              zipfile::zipwrite::written);
  }
  void TearDown() override { zipfile::forgetahead(tag()); }

  std::string tag() const { return (dir / "in").string(); }
  std::string path(const std::string& name) const { return (dir / "in" / name).string(); }
  void add(const std::string& name, const std::string& data) {
    fs::create_directories(fs::path(path(name)).parent_path());
    writefile(path(name), data);
    sources.push_back({path(name), name});
  }
  void deflateahead(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(path(n));
    zipfile::deflateahead(tag(), paths);
    zipfile::awaitahead();
  }
  std::optional<zipfile::deflatedfile> take(const std::string& name) {
    auto f = host::openhostreadonly(path(name));
    EXPECT_TRUE(f) << name;
    if (!f) return std::nullopt;
    auto facts = host::factsof(*f);
    return facts ? zipfile::takeahead(*facts) : std::nullopt;
  }
  zipfile::zipwrite write(const std::string& zip) {
    return zipfile::writenewzip((dir / zip).string(), sources);
  }

  testsupport::tempdir dir;
  std::vector<zipfile::zipsource> sources;
};

TEST_F(DeflateAhead, WhatWasMadeOfAFileIsItsWholeStreamTakenOnce) {
  const std::string text = prose(300 * 1024, 1);
  add("MANUAL.TXT", text);
  add("NOISE.BIN", randombytes(200 * 1024, 2));
  deflateahead({"MANUAL.TXT", "NOISE.BIN"});

  auto manual = take("MANUAL.TXT");
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->packed, manual->output.size());
  EXPECT_LT(manual->packed, text.size() / 2);
  EXPECT_EQ(inflated(manual->output, text.size()), text);
  EXPECT_EQ(manual->crc,
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  // Noise is to be stored as it is.
  auto noise = take("NOISE.BIN");
  ASSERT_TRUE(noise);
  EXPECT_TRUE(noise->output.empty());
  EXPECT_EQ(noise->packed, 200u * 1024);
  EXPECT_FALSE(take("MANUAL.TXT")) << "taken once";
}

TEST_F(DeflateAhead, AnArchiveOfFilesDeflatedAheadIsTheOneWrittenWithout) {
  add("DOCS/MANUAL.TXT", prose(400 * 1024, 3));
  add("NOISE.BIN", randombytes(200 * 1024, 4));
  add("SHORT.TXT", prose(700, 5));
  add("LONG.TXT", prose(3 * zipfile::zipshortestblock, 6));  // in blocks: not deflated ahead
  fs::create_directories(dir / "in" / "EMPTY");
  sources.push_back({path("EMPTY"), "EMPTY/"});
  ASSERT_EQ(write("WITHOUT.ZIP"), zipfile::zipwrite::written);

  deflateahead({"DOCS/MANUAL.TXT", "NOISE.BIN", "SHORT.TXT", "LONG.TXT", "EMPTY"});
  ASSERT_EQ(write("AHEAD.ZIP"), zipfile::zipwrite::written);

  EXPECT_EQ(readfile(dir / "AHEAD.ZIP"), readfile(dir / "WITHOUT.ZIP"));
  EXPECT_TRUE(testsupport::unziptest(dir / "AHEAD.ZIP"));
  // The writer took them: nothing is left to take.
  for (const char* name : {"DOCS/MANUAL.TXT", "NOISE.BIN", "SHORT.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(take(name));
  }
}

TEST_F(DeflateAhead, AFileChangedReplacedOrForgottenSinceIsPackedAsItIsNow) {
  struct change {
    const char* what;
    void (*make)(const fs::path& file);
  };
  const std::vector<change> changes{
      {"rewritten in place, of the same length",
       [](const fs::path& file) { writefile(file, prose(fs::file_size(file), 9)); }},
      {"grown",
       [](const fs::path& file) { writefile(file, readfile(file) + "one more line\r\n"); }},
      {"replaced by another file",
       [](const fs::path& file) {
         fs::path other = file.string() + ".new";
         writefile(other, prose(fs::file_size(file), 10));
         fs::rename(other, file);
       }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    sources.clear();
    // Short, so that writing, deflating ahead and changing it often fall within one tick of the
    // file times: then only the bytes tell.
    add("NOTE.TXT", prose(20 * 1024, 7));
    deflateahead({"NOTE.TXT"});
    c.make(path("NOTE.TXT"));
    const std::string now = readfile(path("NOTE.TXT"));
    ASSERT_EQ(write("NOTE.ZIP"), zipfile::zipwrite::written);
    EXPECT_EQ(testsupport::zipmembers(dir / "NOTE.ZIP"),
              (std::map<std::string, std::string>{{"NOTE.TXT", now}}));
    EXPECT_TRUE(testsupport::unziptest(dir / "NOTE.ZIP"));
    fs::remove(dir / "NOTE.ZIP");
    zipfile::forgetahead(tag());
  }
}

// zlib's whole raw stream of the bytes: another stream than libdeflate's of the same bytes.
std::vector<unsigned char> zlibstream(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> out(deflateBound(&z, data.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(DeflatedAheadBlock, ItsStreamStandsOnlyForTheBytesItWasMadeOf) {
  const std::string data = prose(60 * 1024, 16);
  const std::string other = prose(60 * 1024, 17);
  const std::vector<unsigned char> ahead = zlibstream(data);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  std::unique_lock<std::mutex> hold;
  zipfile::deflatepool& pool = zipfile::sharedpool(2, hold);
  ASSERT_GT(pool.threads(), 0u);
  for (const std::string* read : {&data, &other}) {
    SCOPED_TRACE(read == &data ? "the same bytes" : "other bytes");
    std::uint64_t sequence = pool.next();
    zipfile::block& b = pool.slot(sequence);
    b.input.assign(read->begin(), read->end());
    b.length = read->size();
    b.first = b.last = true;
    b.ahead = true;
    b.output = ahead;
    b.packed = ahead.size();
    b.crc = crc;
    pool.submit();
    zipfile::block& done = pool.waitfor(sequence);
    ASSERT_TRUE(done.ok);
    std::vector<unsigned char> stream(
        done.output.begin(), done.output.begin() + static_cast<std::ptrdiff_t>(done.packed));
    EXPECT_EQ(inflated(stream, read->size()), *read);
    EXPECT_EQ(stream == ahead, read == &data) << "the stream made ahead is kept only for its bytes";
    EXPECT_EQ(done.crc, crc32(0, reinterpret_cast<const Bytef*>(read->data()),
                              static_cast<uInt>(read->size())));
  }
  pool.settle();
}

TEST_F(DeflateAhead, WhatIsForgottenIsNotTaken) {
  add("A.TXT", prose(50 * 1024, 14));
  add("B.TXT", prose(50 * 1024, 15));
  deflateahead({"A.TXT"});
  zipfile::deflateahead("another folder", std::vector<std::string>{path("B.TXT")});
  zipfile::awaitahead();
  zipfile::forgetahead(tag());
  EXPECT_FALSE(take("A.TXT"));
  EXPECT_TRUE(take("B.TXT")) << "asked for under another tag";
}

TEST_F(DeflateAhead, OnlyOrdinaryFilesOfOneBlockAreDeflatedAhead) {
  add("LONG.TXT", prose(3 * zipfile::zipshortestblock, 12));
  add("EMPTY.TXT", "");
  add("TARGET.TXT", prose(5000, 13));
  fs::create_symlink(path("TARGET.TXT"), path("LINK.TXT"));
  fs::create_directories(dir / "in" / "FOLDER");
  // A FIFO put in a file's place is passed over at once: opening it to read would wait for a
  // writer that never comes.
  ASSERT_EQ(::mkfifo(path("FIFO.TXT").c_str(), 0644), 0);
  deflateahead({"LONG.TXT", "EMPTY.TXT", "LINK.TXT", "FOLDER", "MISSING.TXT", "FIFO.TXT"});
  for (const char* name : {"LONG.TXT", "EMPTY.TXT", "TARGET.TXT", "FOLDER"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(take(name));
  }
}

}  // namespace
