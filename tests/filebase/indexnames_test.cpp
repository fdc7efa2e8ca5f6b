// One catalogue for a whole run reads each index file once and then only what was appended: what
// other programs do to the index between its lookups must show exactly as it does to a catalogue
// that reads the file afresh. Each case looks names up, lets another program change FILEBASE.B,
// looks them up again in the same catalogue and in a fresh one, and appends a file that was looked
// up before the change, which must go at the true end, once.
#include "filebase/indexnames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filebase/filebase.h"
#include "host/dospath.h"
#include "host/file.h"
#include "tests/filebase/filebasetestsupport.h"

namespace {

using namespace fbtest;
namespace fs = std::filesystem;

// How a lookup sees a name: not there, in a whole entry (whose record is the one the entry
// names), in a torn last entry (no record number: the last live record of the name serves), or
// there without its record looked at.
enum class seen { absent, entry, torn, found };

// The names the cases use, each with two live records in FILEBASE.DAT: number 2k, which the
// entries name (area tag ENTR), and 2k + 1 (tag LAST), which a lookup without a record number
// falls back to.
const std::vector<std::string> knownnames = {"BONE.ZIP",  "BTWO.ZIP", "BTHREE.ZIP", "BOTHER.ZIP",
                                             "BTORN.ZIP", "BNEW.ZIP", "BFOUR.ZIP"};

std::int32_t recordof(const std::string& name) {
  for (std::size_t k = 0; k < knownnames.size(); ++k)
    if (knownnames[k] == name) return static_cast<std::int32_t>(2 * k);
  return 0;
}

std::string entriesof(const std::vector<std::string>& names) {
  std::string bytes;
  for (const auto& n : names) bytes += entrybytes(entry(n, "UPLD", recordof(n)));
  return bytes;
}

// count entries named <prefix><number>.ZIP, all naming record 0.
std::vector<std::string> many(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d.ZIP", prefix.c_str(), i);
    names.push_back(name);
  }
  return names;
}

// Writes bytes over the file from offset on, in place: the same file, not made anew.
void overwrite(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f << bytes;
}

// A new file renamed into place, as the board's maintenance utility replaces an index.
void replacewith(const fs::path& file, const std::string& bytes) {
  testsupport::writefile(file.string() + ".new", bytes);
  fs::rename(file.string() + ".new", file);
}

class IndexNames : public boardfixture {
 protected:
  IndexNames() {
    std::string dat;
    for (const auto& n : knownnames) dat += recordbytes(n, "ENTR") + recordbytes(n, "LAST");
    testsupport::writefile(board.files() / "FILEBASE.DAT", dat);
  }

  fs::path index() const { return board.files() / "FILEBASE.B"; }

  void expectseen(filebase::catalogue& c, const std::string& name, seen want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.findindexentry(name).found(), want != seen::absent);
    std::optional<filebase::filerecord> record = c.recordof(name);
    if (want == seen::entry || want == seen::torn) {
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->id.view(), want == seen::entry ? "ENTR" : "LAST");
    }
  }
};

TEST_F(IndexNames, WhatOtherProgramsDoToAnIndexBetweenLookupsShowsAsToAFreshRead) {
  using lookups = std::vector<std::pair<std::string, seen>>;
  struct changecase {
    const char* what;
    std::string before;  // FILEBASE.B at the start
    lookups first;       // seen before the change
    std::function<void(const fs::path&)> change;
    lookups then;  // seen after it, by this catalogue and by a fresh one
    // A second change, when there is one, after the lookups of then, and what is seen after it.
    std::function<void(const fs::path&)> later = {};
    lookups last = {};
  };
  const std::string torn = entriesof({"BTORN.ZIP"});
  const changecase cases[] = {
      {"another node appends an entry",
       entriesof({"BONE.ZIP"}),
       {{"BONE.ZIP", seen::entry}, {"BOTHER.ZIP", seen::absent}},
       [](const fs::path& f) { appendbytes(f, entriesof({"BOTHER.ZIP"})); },
       {{"BONE.ZIP", seen::entry}, {"BOTHER.ZIP", seen::entry}}},
      {"another node appends more than one read holds, across the file's first read",
       entriesof(many("BA", 3000)),
       {{"BA2999.ZIP", seen::found}, {"BB0000.ZIP", seen::absent}},
       [](const fs::path& f) { appendbytes(f, entriesof(many("BB", 3000))); },
       {{"BA0000.ZIP", seen::found},
        {"BA2999.ZIP", seen::found},
        {"BB0000.ZIP", seen::found},
        {"BB2519.ZIP", seen::found},
        {"BB2520.ZIP", seen::found},
        {"BB2999.ZIP", seen::found},
        {"BB3000.ZIP", seen::absent}}},
      {"another node appends a name that is there already: the first entry stays the one found",
       entriesof({"BONE.ZIP"}),
       {{"BONE.ZIP", seen::entry}},
       [](const fs::path& f) {
         appendbytes(f, entrybytes(entry("BONE.ZIP", "UPLD", recordof("BTWO.ZIP"))));
       },
       {{"BONE.ZIP", seen::entry}}},
      {"replaced by a rename, as long as before, one name gone and another in",
       entriesof({"BONE.ZIP", "BTWO.ZIP"}),
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::entry}},
       [](const fs::path& f) {
         replacewith(f, entriesof({"BONE.ZIP", "BOTHER.ZIP"}));
       },
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::absent}, {"BOTHER.ZIP", seen::entry}}},
      {"replaced by a rename, longer, an earlier name gone and the last one where it was",
       entriesof({"BONE.ZIP", "BTWO.ZIP"}),
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::entry}},
       [](const fs::path& f) {
         replacewith(f, entriesof({"BOTHER.ZIP", "BTWO.ZIP", "BTHREE.ZIP"}));
       },
       {{"BONE.ZIP", seen::absent},
        {"BOTHER.ZIP", seen::entry},
        {"BTWO.ZIP", seen::entry},
        {"BTHREE.ZIP", seen::entry}}},
      {"replaced by a rename, with the old entries and one more",
       entriesof({"BONE.ZIP"}),
       {{"BONE.ZIP", seen::entry}},
       [](const fs::path& f) {
         replacewith(f, entriesof({"BONE.ZIP", "BTWO.ZIP"}));
       },
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::entry}}},
      {"removed and made again",
       entriesof({"BONE.ZIP", "BTWO.ZIP"}),
       {{"BONE.ZIP", seen::entry}},
       [](const fs::path& f) {
         fs::remove(f);
         testsupport::writefile(f, entriesof({"BOTHER.ZIP"}));
       },
       {{"BONE.ZIP", seen::absent}, {"BTWO.ZIP", seen::absent}, {"BOTHER.ZIP", seen::entry}}},
      {"cut short",
       entriesof({"BONE.ZIP", "BTWO.ZIP", "BTHREE.ZIP"}),
       {{"BTHREE.ZIP", seen::entry}},
       [](const fs::path& f) { fs::resize_file(f, 26); },
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::absent}, {"BTHREE.ZIP", seen::absent}}},
      {"cut short, looked up, then grown again with its old last entry where it was",
       entriesof({"BONE.ZIP", "BTWO.ZIP", "BTHREE.ZIP"}),
       {{"BTHREE.ZIP", seen::entry}},
       [](const fs::path& f) { fs::resize_file(f, 26); },
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::absent}, {"BTHREE.ZIP", seen::absent}},
       [](const fs::path& f) {
         appendbytes(f, entriesof({"BOTHER.ZIP", "BTHREE.ZIP", "BFOUR.ZIP"}));
       },
       {{"BTWO.ZIP", seen::absent},
        {"BOTHER.ZIP", seen::entry},
        {"BTHREE.ZIP", seen::entry},
        {"BFOUR.ZIP", seen::entry}}},
      {"cut short and written again in place, longer than before",
       entriesof({"BONE.ZIP", "BTWO.ZIP"}),
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::entry}},
       [](const fs::path& f) {
         fs::resize_file(f, 0);
         overwrite(f, 0, entriesof({"BOTHER.ZIP", "BTHREE.ZIP", "BFOUR.ZIP"}));
       },
       {{"BONE.ZIP", seen::absent},
        {"BTWO.ZIP", seen::absent},
        {"BOTHER.ZIP", seen::entry},
        {"BTHREE.ZIP", seen::entry},
        {"BFOUR.ZIP", seen::entry}}},
      {"an entry written over in place, the length kept",
       entriesof({"BONE.ZIP", "BTWO.ZIP", "BTHREE.ZIP"}),
       {{"BTWO.ZIP", seen::entry}},
       [](const fs::path& f) {
         overwrite(f, 26, entriesof({"BOTHER.ZIP"}));
         testsupport::setfiledate(f, 2001, 2, 3);  // a new modification time, whatever the clock
       },
       {{"BONE.ZIP", seen::entry}, {"BTWO.ZIP", seen::absent}, {"BOTHER.ZIP", seen::entry}}},
      {"a torn last entry, then completed",
       entriesof({"BONE.ZIP"}) + torn.substr(0, 5),
       {{"BTORN.ZIP", seen::absent}, {"BTORN", seen::found}},
       [&](const fs::path& f) { appendbytes(f, torn.substr(5)); },
       {{"BTORN.ZIP", seen::entry}, {"BTORN", seen::absent}}},
      {"a torn last entry whose name is whole, then completed",
       entriesof({"BONE.ZIP"}) + torn.substr(0, 12),
       {{"BTORN.ZIP", seen::torn}},
       [&](const fs::path& f) { appendbytes(f, torn.substr(12) + entriesof({"BTWO.ZIP"})); },
       {{"BTORN.ZIP", seen::entry}, {"BTWO.ZIP", seen::entry}}},
      {"a torn last entry cut off, another entry in its place",
       entriesof({"BONE.ZIP"}) + torn.substr(0, 12),
       {{"BTORN.ZIP", seen::torn}},
       [](const fs::path& f) {
         fs::resize_file(f, 26);
         appendbytes(f, entriesof({"BOTHER.ZIP"}));
       },
       {{"BTORN.ZIP", seen::absent}, {"BOTHER.ZIP", seen::entry}}},
      {"the name being appended, catalogued by another node after its lookup",
       entriesof({"BONE.ZIP"}),
       {{"BONE.ZIP", seen::entry}},
       [](const fs::path& f) { appendbytes(f, entriesof({"BNEW.ZIP"})); },
       {{"BONE.ZIP", seen::entry}, {"BNEW.ZIP", seen::entry}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testsupport::writefile(index(), k.before);
    fs::remove(board.download() / "BNEW.ZIP");
    put("BNEW.ZIP", "the new upload", 2024, 7, 15);
    auto c = opencatalogue();
    ASSERT_TRUE(c);
    for (const auto& [name, want] : k.first) expectseen(*c, name, want);
    filebase::notedfile noted = c->notefilefacts("BNEW.ZIP");
    ASSERT_TRUE(noted);
    filebase::indexlookup lookup = c->findindexentry("BNEW.ZIP");
    ASSERT_FALSE(lookup.found());

    k.change(index());
    auto fresh = opencatalogue();
    for (const auto& [name, want] : k.then) {
      expectseen(*c, name, want);
      expectseen(*fresh, name, want);
    }
    if (k.later) {
      k.later(index());
      auto freshagain = opencatalogue();
      for (const auto& [name, want] : k.last) {
        expectseen(*c, name, want);
        expectseen(*freshagain, name, want);
      }
    }

    // The file looked up before the change goes at the end of the index as it is now, once.
    const std::string now = testsupport::readfile(index());
    bool therealready = false;
    for (std::size_t at = 0; at + 26 <= now.size(); at += 26)
      therealready |= decodeentry(now.substr(at, 26)).file.view() == "BNEW.ZIP";
    testing::internal::CaptureStdout();
    EXPECT_EQ(c->appendfile(noted, std::move(lookup), "UPLD", "CDB", {}),
              filebase::appendresult::catalogued);
    testing::internal::GetCapturedStdout();
    const std::string after = testsupport::readfile(index());
    if (therealready) {
      EXPECT_EQ(after, now) << "indexed a second time";
    } else {
      std::size_t place = (now.size() + 25) / 26 * 26;
      ASSERT_EQ(after.size(), place + 26);
      EXPECT_EQ(after.substr(0, now.size()), now);
      EXPECT_EQ(decodeentry(after.substr(place)).file.view(), "BNEW.ZIP");
    }
    EXPECT_TRUE(c->findindexentry("BNEW.ZIP").found());
    for (const auto& [name, want] : k.later ? k.last : k.then) {
      if (name != "BNEW.ZIP") {
        EXPECT_EQ(c->findindexentry(name).found(), want != seen::absent) << name;
      }
    }
  }
}

TEST_F(IndexNames, TheFirstEntryOfANameIsFoundAndEachEntryTakesNineBytesAtMost) {
  // 8 bytes an entry and room for an eighth more, whether the file was there at the first read or
  // appended since (then besides a list of those not yet sorted in, 16 KiB at most); a name
  // repeated is found in its first entry, and zeros a power cut left take nothing.
  struct sizecase {
    const char* what;
    int distinct;
    int copies;     // of each
    bool appended;  // to an empty file already read, rather than there at the first read
  };
  const sizecase cases[] = {
      {"100,000 names", 100000, 1, false},
      {"100,000 names appended", 100000, 1, true},
      {"one name 50,000 times", 1, 50000, false},
      {"one name 50,000 times appended", 1, 50000, true},
      {"1,000 names 20 times each appended", 1000, 20, true},
  };
  const std::string hostfolder = host::mapdospath("\\TARN\\FILES\\");
  auto nameof = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "B%07d.ZIP", i);
    return std::string(name);
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bytes;
    for (int copy = 0; copy < k.copies; ++copy) {
      for (int i = 0; i < k.distinct; ++i)
        bytes += entrybytes(entry(nameof(i), "UPLD", copy * k.distinct + i));
    }
    const std::size_t entries = bytes.size() / 26;
    bytes += std::string(26 * 1000, '\0');
    testsupport::writefile(index(), k.appended ? "" : bytes);
    filebase::indexnames names;
    auto f = host::openreadonlyin(hostfolder, "FILEBASE.B");
    ASSERT_TRUE(f);
    EXPECT_FALSE(names.find(hostfolder, "FILEBASE.B", *f, "BMISSING.ZIP").found);
    if (k.appended) appendbytes(index(), bytes);

    for (int i : {0, k.distinct / 2, k.distinct - 1}) {
      filebase::indexscan found = names.find(hostfolder, "FILEBASE.B", *f, nameof(i));
      ASSERT_TRUE(found.found) << nameof(i);
      EXPECT_EQ(found.record, i);
      EXPECT_EQ(found.end, static_cast<std::uint64_t>(i + 1) * 26);
    }
    EXPECT_FALSE(names.find(hostfolder, "FILEBASE.B", *f, "BMISSING.ZIP").found);
    EXPECT_LE(static_cast<double>(names.bytes()), 9.0 * entries + (k.appended ? 16384 : 0));
  }
}

}  // namespace
