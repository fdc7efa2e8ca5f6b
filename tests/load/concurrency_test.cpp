// stowit runs in several intake folders, other board nodes appending, a reader, and the board's
// maintenance utility replacing file base files, all on one file base at once: nothing is torn,
// lost, misfiled or catalogued twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/load/loadboard.h"
#include "tests/support/board.h"

namespace {

using testsupport::board;
using testsupport::executable;
using testsupport::readfile;
using testsupport::writefile;

constexpr int nodeentries = 60;  // per simulated node; two nodes
constexpr int uniqueperfolder = 55;
// The same names arrive in all three folders; listed first, so the runs reach them together.
const std::vector<std::string> duplicates = {"N0DUPA.ZIP", "P0DUPB.ZIP", "N0DUPC.ZIP", "P0DUPD.ZIP",
                                             "Q0DUPE.ZIP"};

struct intakefolder {
  std::filesystem::path dir;
  std::vector<std::string> listed;    // in FILES.BBS
  std::vector<std::string> ticketed;  // with a ticket each
};

// Names start with N and P as the nodes' names do, so the runs and the nodes share index files.
std::string uniquename(int folder, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%d%05d.ZIP", "NPQ"[i % 3], folder, i);
  return name;
}

intakefolder fillfolder(const std::filesystem::path& dir, int folder) {
  std::filesystem::create_directories(dir);
  intakefolder in{dir, {}, {}};
  std::string list;
  for (const std::string& name : duplicates) {
    loadtest::makezip(dir / name, "SAME.TXT", "the same upload reached three folders: " + name);
    list += name + "  Arrived in every folder\r\n";
    in.listed.push_back(name);
  }
  for (int i = 0; i < uniqueperfolder; ++i) {
    std::string name = uniquename(folder, i);
    loadtest::makezip(dir / name, "FILE.TXT", std::string(100 + 37 * i, 'a' + folder));
    if (i % 4 == 3) {
      char ticket[16];
      std::snprintf(ticket, sizeof ticket, "TK%d%05d.TIC", folder, i);
      writefile(dir / ticket, "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile " + name +
                                  "\r\nDesc Ticketed upload\r\n");
      in.ticketed.push_back(name);
    } else {
      list += name + "  Listed upload " + std::to_string(i) + "\r\n   second line\r\n";
      in.listed.push_back(name);
    }
  }
  writefile(dir / "FILES.BBS", list);
  return in;
}

std::string listof(const intakefolder& in) { return readfile(in.dir / "FILES.BBS"); }

// A name's record, if the file base holds one, and whether the file is still in its folder:
// every upload is one of the two (a duplicate may be both, when another folder's won).
void expectcataloguedorkept(const board& b, const loadtest::filebasecontent& base,
                            const std::vector<intakefolder>& folders) {
  for (const auto& in : folders) {
    for (const auto& names : {in.listed, in.ticketed}) {
      for (const std::string& name : names) {
        const filebase::filerecord* record = loadtest::recordof(base, name);
        bool kept = std::filesystem::exists(in.dir / name);
        EXPECT_TRUE(record != nullptr || kept)
            << name << " from " << in.dir.filename() << " was lost";
        if (record == nullptr) continue;
        EXPECT_TRUE(loadtest::indexed(base, name)) << name;
        auto stored = b.download() / name;
        ASSERT_TRUE(std::filesystem::exists(stored)) << name << " is catalogued but not stored";
        EXPECT_EQ(std::filesystem::file_size(stored), record->filesize) << name;
      }
    }
  }
}

// Nothing is left in the intake folders: every file taken in, every entry marked, every ticket
// gone.
void expectallhandled(const std::vector<intakefolder>& folders) {
  for (const auto& in : folders) {
    for (const auto& names : {in.listed, in.ticketed}) {
      for (const std::string& name : names) {
        EXPECT_FALSE(std::filesystem::exists(in.dir / name))
            << name << " is still in " << in.dir.filename();
      }
    }
    EXPECT_THAT(listof(in), testing::Not(testing::ContainsRegex("(^|\n)[A-Z0-9]")))
        << "an entry was left unhandled in " << in.dir.filename();
    for (const auto& item : std::filesystem::directory_iterator(in.dir)) {
      EXPECT_NE(item.path().extension(), ".TIC") << item.path().filename() << " was left";
    }
  }
}

TEST(Concurrency, ThreeRunsTwoNodesAndAReaderShareOneFileBase) {
  board b;
  std::vector<intakefolder> folders = {fillfolder(b.intake(), 1), fillfolder(b.root() / "in2", 2),
                                       fillfolder(b.root() / "in3", 3)};
  const std::filesystem::path stopfile = b.root() / "stop";
  const std::string files = b.files().string();

  loadtest::background reader({executable("fbreader").string(), files, stopfile.string()}, b.root(),
                              {}, b.root() / "reader.log");
  std::vector<std::unique_ptr<loadtest::background>> writers;
  writers.push_back(std::make_unique<loadtest::background>(
      std::vector<std::string>{executable("fbnode").string(), "append", files, "N",
                               std::to_string(nodeentries)},
      b.root()));
  for (std::size_t f = 0; f < folders.size(); ++f) {
    auto env = loadtest::stowitenv(b.root());
    // One run hands its commands to the interpreter as a separate program, as COMSPEC would.
    if (f == 2) env["COMSPEC"] = executable("dosshell").string();
    writers.push_back(std::make_unique<loadtest::background>(
        std::vector<std::string>{executable("stowit").string(), "-fC:\\TARN\\FILES\\",
                                 "-u\\TARN\\DOWNLOAD"},
        folders[f].dir, env, b.root() / ("stowit" + std::to_string(f) + ".log")));
  }
  writers.push_back(std::make_unique<loadtest::background>(
      std::vector<std::string>{executable("fbnode").string(), "append", files, "P",
                               std::to_string(nodeentries)},
      b.root()));
  for (auto& w : writers) EXPECT_EQ(w->wait(), 0);
  writefile(stopfile, "");
  EXPECT_EQ(reader.wait(), 0) << readfile(b.root() / "reader.log");

  auto check =
      b.checkfilebase(testsupport::board::storedfiles::notchecked);  // the nodes' records are of
                                                                     // files they never stored
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());

  // A duplicate that reached the upload folder while another folder's copy of the name was
  // there and not yet catalogued stays in its folder for a later run, which finds it catalogued.
  expectcataloguedorkept(b, base, folders);
  for (const auto& in : folders) {
    for (const auto& names : {in.listed, in.ticketed}) {
      for (const std::string& name : names) {
        if (std::find(duplicates.begin(), duplicates.end(), name) != duplicates.end()) continue;
        EXPECT_FALSE(std::filesystem::exists(in.dir / name))
            << name << " is still in " << in.dir.filename();
      }
    }
  }
  for (const auto& in : folders) {
    auto again = testsupport::run(
        {executable("stowit").string(), "-fC:\\TARN\\FILES\\", "-u\\TARN\\DOWNLOAD"}, in.dir,
        loadtest::stowitenv(b.root()));
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(again.output, testing::Not(testing::HasSubstr("not catalogued")))
        << in.dir.filename();
  }
  base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());

  // Every unique upload is catalogued once, its copy in the upload folder of the recorded size;
  // each duplicate name once, whichever folder won.
  expectallhandled(folders);
  std::set<std::string> expected;
  for (const auto& in : folders) {
    for (const auto& names : {in.listed, in.ticketed}) expected.insert(names.begin(), names.end());
  }
  for (int i = 0; i < nodeentries; ++i) {
    char n[16], p[16];
    std::snprintf(n, sizeof n, "N%05d.ZIP", i);
    std::snprintf(p, sizeof p, "P%05d.ZIP", i);
    EXPECT_TRUE(loadtest::indexed(base, n)) << n;
    EXPECT_TRUE(loadtest::indexed(base, p)) << p;
  }
  for (const std::string& name : expected) {
    const filebase::filerecord* record = loadtest::recordof(base, name);
    ASSERT_NE(record, nullptr) << name << " was not catalogued";
    EXPECT_TRUE(loadtest::indexed(base, name)) << name;
    auto stored = b.download() / name;
    ASSERT_TRUE(std::filesystem::exists(stored)) << name;
    EXPECT_EQ(std::filesystem::file_size(stored), record->filesize) << name;
  }
  EXPECT_EQ(base.records.size(), expected.size() + 2 * nodeentries);
  std::printf("%s", readfile(b.root() / "reader.log").c_str());
}

TEST(Concurrency, RunsAndNodesFollowAFileBaseReplacedUnderThem) {
  // The maintenance utility replaces FILEBASE.DAT, and the index the runs share with a node, by
  // a copy renamed into place, again and again while two runs and a node append: a record or
  // entry written to a file that is no longer at its name would be lost.
  board b;
  std::vector<intakefolder> folders = {fillfolder(b.intake(), 1), fillfolder(b.root() / "in2", 2)};
  const std::filesystem::path stopfile = b.root() / "stop";
  const std::string files = b.files().string();
  writefile(b.files() / "FILEBASE.N", "");

  std::vector<std::unique_ptr<loadtest::background>> replacers;
  for (const char* name : {"FILEBASE.DAT", "FILEBASE.N"}) {
    replacers.push_back(std::make_unique<loadtest::background>(
        std::vector<std::string>{executable("fbnode").string(), "replace",
                                 (b.files() / name).string(), "100000", "500", stopfile.string()},
        b.root(), std::map<std::string, std::optional<std::string>>{},
        b.root() / (std::string("replace-") + name + ".log")));
  }
  std::vector<std::unique_ptr<loadtest::background>> writers;
  writers.push_back(std::make_unique<loadtest::background>(
      std::vector<std::string>{executable("fbnode").string(), "append", files, "N",
                               std::to_string(nodeentries), "300"},
      b.root()));
  for (std::size_t f = 0; f < folders.size(); ++f) {
    writers.push_back(std::make_unique<loadtest::background>(
        std::vector<std::string>{executable("stowit").string(), "-fC:\\TARN\\FILES\\",
                                 "-u\\TARN\\DOWNLOAD"},
        folders[f].dir, loadtest::stowitenv(b.root()),
        b.root() / ("stowit" + std::to_string(f) + ".log")));
  }
  for (auto& w : writers) EXPECT_EQ(w->wait(), 0);
  writefile(stopfile, "");
  for (auto& r : replacers) EXPECT_EQ(r->wait(), 0);
  for (const char* name : {"FILEBASE.DAT", "FILEBASE.N"}) {
    std::string log = readfile(b.root() / (std::string("replace-") + name + ".log"));
    std::printf("%s", log.c_str());
    EXPECT_THAT(log, testing::Not(testing::StartsWith("0 replacements")))
        << name << " was never replaced";
  }

  auto check =
      b.checkfilebase(testsupport::board::storedfiles::notchecked);  // the nodes' records are of
                                                                     // files they never stored
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());
  expectcataloguedorkept(b, base, folders);
  for (int i = 0; i < nodeentries; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "N%05d.ZIP", i);
    EXPECT_TRUE(loadtest::indexed(base, n)) << n;
    EXPECT_NE(loadtest::recordof(base, n), nullptr) << n;
  }
  // Nothing was left for want of a lock: only a duplicate may wait for a later run.
  std::size_t kept = 0;
  for (const auto& in : folders) {
    for (const auto& names : {in.listed, in.ticketed}) {
      for (const std::string& name : names) {
        if (!std::filesystem::exists(in.dir / name)) continue;
        ++kept;
        EXPECT_NE(std::find(duplicates.begin(), duplicates.end(), name), duplicates.end())
            << name << " was left";
      }
    }
  }
  std::printf("%zu duplicates left for a later run\n", kept);
}

}  // namespace
