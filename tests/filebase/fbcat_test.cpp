// fbcat run as a program: the listing of a file base, and --check finding each broken invariant.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/filebase/filebasetestsupport.h"

namespace {

using namespace fbtest;
namespace fs = std::filesystem;

class Fbcat : public boardfixture {
 protected:
  testsupport::runresult fbcatrun(std::vector<std::string> args,
                                  std::optional<std::string> dosroot = std::nullopt) {
    args.insert(args.begin(), testsupport::executable("fbcat").string());
    return testsupport::run(args, board.root(), {{"DOSROOT", dosroot}});
  }
  // Two records, each indexed.
  void soundbase() {
    testsupport::writefile(board.files() / "FILEBASE.DAT",
                           recordbytes("ALPHA.ZIP", "UPLD") + recordbytes("BETA.ZIP", "OBBS"));
    writeentries(board.files() / "FILEBASE.A", {entry("ALPHA.ZIP", "UPLD", 0)});
    writeentries(board.files() / "FILEBASE.B", {entry("BETA.ZIP", "OBBS", 1)});
  }
};

TEST_F(Fbcat, ListsRecordsAsAnAlignedTable) {
  put("TOOL.ZIP", "0123456789", 2024, 7, 15);
  {
    auto c = opencatalogue();
    ASSERT_TRUE(c->notefilefacts("TOOL.ZIP"));
    ASSERT_FALSE(c->findindexentry("TOOL.ZIP"));
    ASSERT_EQ(c->appendfile("TOOL.ZIP", "OBBS", "SDS", {"Handy tool", "more", "", "", ""}),
              filebase::appendresult::catalogued);
  }
  auto result = fbcatrun({board.files().string()});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(
      result.output,
      "    No  Name                Size  Date      Area  Uploader                   Description\n"
      "     0  TOOL.ZIP              10  07/15/24  OBBS  SDS                        Handy tool\n");
}

TEST_F(Fbcat, FindsTheFileBaseByHostPathDosPathAndCurrentFolder) {
  soundbase();
  std::string root = board.root().string();
  struct dircase {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> dosroot;
    fs::path cwd;
  };
  const dircase cases[] = {
      {"host path", {"--check", board.files().string()}, std::nullopt, board.root()},
      {"host path below DOSROOT", {"--check", board.files().string()}, root, board.root()},
      {"DOS path", {"--check", "\\TARN\\FILES"}, root, board.root()},
      {"DOS path with backslash", {"--check", "\\tarn\\files\\"}, root, board.root()},
      {"current directory", {"--check"}, root, board.files()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> argv{testsupport::executable("fbcat").string()};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    auto result = testsupport::run(argv, k.cwd, {{"DOSROOT", k.dosroot}});
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "ok: 2 records, 2 index entries in 2 index files\n");
  }
}

TEST_F(Fbcat, CheckReportsEachBrokenInvariant) {
  struct brokencase {
    const char* what;
    void (*breakit)(const fs::path& files);
    const char* expected;  // a line of the report
  };
  const brokencase cases[] = {
      {"torn FILEBASE.DAT", [](const fs::path& f) { appendbytes(f / "FILEBASE.DAT", "xyz"); },
       "FILEBASE.DAT: length 679 is not a whole number of 338-byte records"},
      {"torn index", [](const fs::path& f) { appendbytes(f / "FILEBASE.B", "BE"); },
       "FILEBASE.B: length 28 is not a whole number of 26-byte entries"},
      {"entry past the last record",
       [](const fs::path& f) { writeentries(f / "FILEBASE.B", {entry("BETA.ZIP", "OBBS", 2)}); },
       "FILEBASE.B entry 0 (BETA.ZIP): record 2 does not exist"},
      {"negative record number",
       [](const fs::path& f) { writeentries(f / "FILEBASE.B", {entry("BETA.ZIP", "OBBS", -1)}); },
       "FILEBASE.B entry 0 (BETA.ZIP): record -1 does not exist"},
      {"entry naming another file's record",
       [](const fs::path& f) { writeentries(f / "FILEBASE.B", {entry("BETA.ZIP", "OBBS", 0)}); },
       "FILEBASE.B entry 0 (BETA.ZIP): record 0 holds file ALPHA.ZIP"},
      {"area differs",
       [](const fs::path& f) { writeentries(f / "FILEBASE.B", {entry("BETA.ZIP", "UPLD", 1)}); },
       "FILEBASE.B entry 0 (BETA.ZIP): area UPLD, but record 1 has area OBBS"},
      {"name twice in one index",
       [](const fs::path& f) {
         appendbytes(f / "FILEBASE.B", entrybytes(entry("BETA.ZIP", "OBBS", 1)));
       },
       "FILEBASE.B entry 1 (BETA.ZIP): name already indexed at FILEBASE.B entry 0 (BETA.ZIP)"},
      {"name in two index files",
       [](const fs::path& f) { writeentries(f / "FILEBASE.x", {entry("ALPHA.ZIP", "UPLD", 0)}); },
       "FILEBASE.x entry 0 (ALPHA.ZIP): name already indexed at FILEBASE.A entry 0 (ALPHA.ZIP)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (const auto& e : fs::directory_iterator(board.files())) fs::remove(e.path());
    soundbase();
    k.breakit(board.files());
    auto result = fbcatrun({"--check", board.files().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(std::string(k.expected) + "\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("ok"), std::string::npos);
  }
}

TEST_F(Fbcat, HelpVersionAndMissingFileBase) {
  auto help = fbcatrun({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--check"), std::string::npos);
  fs::remove(board.files() / "FILEBASE.DAT");
  auto missing = fbcatrun({"--check", board.files().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("FILEBASE.DAT"), std::string::npos);
  EXPECT_EQ(fbcatrun({"--bogus"}).status, 2);
  // The version is the project's, with or without a file base to read.
  auto version = fbcatrun({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "fbcat " STOWIT_VERSION "\n");
}

}  // namespace
