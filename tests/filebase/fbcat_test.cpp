// fbcat run as a program: the listing of a file base, and --check finding each broken invariant,
// among them what a run stopped between a record and its entry leaves, and stored files that are
// missing or of another length where the drive root is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/filebase/filebasetestsupport.h"

namespace {

using namespace fbtest;
namespace fs = std::filesystem;

// Runs the built fbcat program as a child process and judges it by its exit status and by what it
// prints. The fixture lays down a small sound file base by hand: FILEBASE.DAT, the index files
// beside it and the stored files in the download folder. The checking tests then damage or extend
// that base and run --check over it. Records are known by their position in FILEBASE.DAT, so the
// order in which they are written fixes the numbers that the entries and the expected messages
// use. Status 0 stands for success, 1 for faults found or an unreadable base, and 2 for bad
// arguments.
class Fbcat : public boardfixture {
 protected:
  // An empty dosroot has to keep DOSROOT from the child: boardfixture sets it in this process, and
  // the cases that expect no drive root would otherwise find one.
  testsupport::runresult fbcatrun(std::vector<std::string> args,
                                  std::optional<std::string> dosroot = std::nullopt) {
    args.insert(args.begin(), testsupport::executable("fbcat").string());
    return testsupport::run(args, board.root(), {{"DOSROOT", dosroot}});
  }
  // Two records, each indexed, their files stored with their lengths.
  void soundbase() {
    // The two calls to stored may run in either order, but their results are joined left to right,
    // so ALPHA.ZIP is record 0 and BETA.ZIP record 1.
    testsupport::writefile(board.files() / "FILEBASE.DAT", stored("ALPHA.ZIP", "UPLD", "alpha") +
                                                               stored("BETA.ZIP", "OBBS", "beta"));
    // The entry agrees with its record in name, area and number; the broken cases each upset one
    // such agreement or the files behind it.
    writeentries(board.files() / "FILEBASE.A", {entry("ALPHA.ZIP", "UPLD", 0)});
    writeentries(board.files() / "FILEBASE.B", {entry("BETA.ZIP", "OBBS", 1)});
  }
  // A live record of a file stored in the upload folder, as a run writes one.
  std::string stored(const std::string& name, const std::string& id, const std::string& bytes,
                     std::int16_t deleteflag = 0) {
    // The record takes its size from the same bytes that go to disk, 5 for "alpha" and 4 for
    // "beta", so the length check starts out satisfied.
    testsupport::writefile(board.download() / name, bytes);
    return storedrecord(name, id, bytes.size(), deleteflag);
  }
  // Makes the record's bytes without storing a file. It is static because the cases below are
  // plain function pointers, whose lambdas cannot capture the fixture.
  static std::string storedrecord(const std::string& name, const std::string& id,
                                  std::uint32_t size, std::int16_t deleteflag = 0) {
    filebase::filerecord r;
    r.file.set(name);
    r.id.set(id);
    r.filesize = size;
    // The full DOS path goes into the record; --check resolves it below the drive root and repeats
    // it in its messages.
    r.filelocation.set("\\TARN\\DOWNLOAD\\" + name);
    r.deleteflag = deleteflag;
    auto b = filebase::encode(r);
    // The length is passed along because an encoded record may hold zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  std::string root() const { return board.root().string(); }
};

TEST_F(Fbcat, ListsRecordsAsAnAlignedTable) {
  put("TOOL.ZIP", "0123456789", 2024, 7, 15);
  {
    // The block destroys the catalogue before fbcat runs, so the program reads the base only after
    // its writer is gone.
    auto c = opencatalogue();
    ASSERT_EQ(appendnew(*c, "TOOL.ZIP", "OBBS", "SDS", {"Handy tool", "more", "", "", ""}),
              filebase::appendresult::catalogued);
  }
  auto result = fbcatrun({board.files().string()});
  EXPECT_EQ(result.status, 0) << result.errors;
  // The whole output is compared, column widths included. Size 10 and the date come from the file
  // put above, and only the first description line, not "more", is listed.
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
  // The DOS path cases need a drive root from DOSROOT or --root to be found at all, and one of
  // them is in lower case with a closing backslash. The last case names no folder, so the working
  // directory must be the file base.
  const dircase cases[] = {
      {"host path", {"--check", board.files().string()}, std::nullopt, board.root()},
      {"host path, drive root given",
       {"--check", "--root", root, board.files().string()},
       std::nullopt,
       board.root()},
      {"host path below DOSROOT", {"--check", board.files().string()}, root, board.root()},
      {"DOS path", {"--check", "\\TARN\\FILES"}, root, board.root()},
      {"DOS path on the drive root given",
       {"--check", "--root", root, "\\TARN\\FILES"},
       std::nullopt,
       board.root()},
      {"DOS path with backslash", {"--check", "\\tarn\\files\\"}, root, board.root()},
      {"current directory", {"--check"}, root, board.files()},
  };
  const std::string ok = "ok: 2 records, 2 index entries in 2 index files\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The command is built here and not through fbcatrun, which fixes the working directory at the
    // board's root.
    std::vector<std::string> argv{testsupport::executable("fbcat").string()};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    auto result = testsupport::run(argv, k.cwd, {{"DOSROOT", k.dosroot}});
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    // Without a drive root the stored files cannot be found, and the check says so.
    const bool rooted =
        k.dosroot || std::find(k.args.begin(), k.args.end(), "--root") != k.args.end();
    EXPECT_EQ(
        result.output,
        rooted ? ok : ok + "stored files not checked: no drive root (--root ROOT or DOSROOT)\n");
  }
}

TEST_F(Fbcat, CheckReportsEachBrokenInvariant) {
  struct brokencase {
    const char* what;
    // Receives the folder of the file base; the download folder is reached from it as a sibling.
    void (*breakit)(const fs::path& files);
    const char* expected;  // a line of the report
  };
  // The numbers follow from soundbase. Two records of 338 bytes and 3 stray bytes make 679; one
  // entry of 26 bytes and 2 stray bytes make 28. A record appended to FILEBASE.DAT becomes number
  // 2.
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
      // What a run stopped between a record and its entry, or one that wrote a second record of
      // a file it had recorded before, leaves.
      {"live record that no entry names",
       [](const fs::path& f) {
         // GAMMA.ZIP has no stored file either, which does not matter here: the test looks for its
         // own line among whatever else is reported.
         appendbytes(f / "FILEBASE.DAT", storedrecord("GAMMA.ZIP", "UPLD", 5));
       },
       "FILEBASE.DAT record 2 (GAMMA.ZIP): live, but no index entry names it"},
      {"name in two live records",
       [](const fs::path& f) {
         // The size matches the 5 bytes already stored under this name, so the repeated name is
         // what is wrong with the record, besides its having no entry.
         appendbytes(f / "FILEBASE.DAT", storedrecord("ALPHA.ZIP", "UPLD", 5));
       },
       "FILEBASE.DAT record 2 (ALPHA.ZIP): the name is live in record 0 too"},
      {"name in two live records, spelt otherwise",
       [](const fs::path& f) {
         // The name differs from record 1 only in case, and still has to count as the same name.
         appendbytes(f / "FILEBASE.DAT", storedrecord("Beta.zip", "OBBS", 4));
       },
       "FILEBASE.DAT record 2 (Beta.zip): the name is live in record 1 too"},
      {"name in two live records, the second one indexed",
       [](const fs::path& f) {
         appendbytes(f / "FILEBASE.DAT", storedrecord("BETA.ZIP", "OBBS", 4));
         // Moves the only entry of the name to the new record 2, which leaves the older record 1
         // live but unnamed.
         writeentries(f / "FILEBASE.B", {entry("BETA.ZIP", "OBBS", 2)});
       },
       "FILEBASE.DAT record 1 (BETA.ZIP): live, but no index entry names it"},
      // The stored files, found below the drive root.
      {"stored file missing",
       [](const fs::path& f) { fs::remove(f.parent_path() / "download" / "BETA.ZIP"); },
       "FILEBASE.DAT record 1 (BETA.ZIP): \\TARN\\DOWNLOAD\\BETA.ZIP is missing"},
      {"a folder where the stored file belongs",
       [](const fs::path& f) {
         // The file has to go first, since a folder cannot be made under a name that a file holds.
         // Something then exists at the path, yet it must still count as missing.
         fs::remove(f.parent_path() / "download" / "BETA.ZIP");
         fs::create_directory(f.parent_path() / "download" / "BETA.ZIP");
       },
       "FILEBASE.DAT record 1 (BETA.ZIP): \\TARN\\DOWNLOAD\\BETA.ZIP is missing"},
      {"stored file longer than its record",
       [](const fs::path& f) { appendbytes(f.parent_path() / "download" / "ALPHA.ZIP", "++"); },
       "FILEBASE.DAT record 0 (ALPHA.ZIP): \\TARN\\DOWNLOAD\\ALPHA.ZIP is 7 bytes, the record says "
       "5"},
      {"stored file cut short",
       [](const fs::path& f) {
         testsupport::writefile(f.parent_path() / "download" / "BETA.ZIP", "b");
       },
       "FILEBASE.DAT record 1 (BETA.ZIP): \\TARN\\DOWNLOAD\\BETA.ZIP is 1 bytes, the record says "
       "4"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Without this a file that one case adds, such as FILEBASE.x, would stay and spoil the next
    // case, as soundbase rewrites only its own three files here.
    for (const auto& e : fs::directory_iterator(board.files())) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(board.download())) fs::remove_all(e.path());
    soundbase();
    k.breakit(board.files());
    auto result = fbcatrun({"--check", "--root", root(), board.files().string()});
    EXPECT_EQ(result.status, 1);
    // The added newline pins the end of the line, so a recorded size of 5 cannot match a longer
    // number that begins with 5.
    EXPECT_NE(result.output.find(std::string(k.expected) + "\n"), std::string::npos)
        << result.output;
    // A run that found a fault must not print the success line as well.
    EXPECT_EQ(result.output.find("ok"), std::string::npos);
  }
}

TEST_F(Fbcat, CheckPassesWhatIsNoFault) {
  // Records marked deleted are neither offered nor looked for; names differing only past what DOS
  // compares are two names.
  struct soundcase {
    const char* what;
    void (*addto)(const fs::path& files);
  };
  const soundcase cases[] = {
      {"a deleted record that no entry names",
       [](const fs::path& f) {
         // The last argument sets deleteflag; with 0 this would be the unindexed live record that
         // the test above expects to be reported.
         appendbytes(f / "FILEBASE.DAT", storedrecord("GAMMA.ZIP", "UPLD", 5, 1));
       }},
      {"a deleted record of a live name, its file gone",
       [](const fs::path& f) {
         // Live record 0 has the same name, and 99 bytes do not match the 5 stored, so a check
         // that ignored deleteflag would report this record.
         appendbytes(f / "FILEBASE.DAT", storedrecord("ALPHA.ZIP", "UPLD", 99, 1));
       }},
      {"two names alike but for their extension",
       [](const fs::path& f) {
         // The second name needs all three parts to be sound: a stored file of 3 bytes, record 2
         // with that size, and an entry naming record 2.
         testsupport::writefile(f.parent_path() / "download" / "ALPHA.ARJ", "arj");
         appendbytes(f / "FILEBASE.DAT", storedrecord("ALPHA.ARJ", "UPLD", 3));
         appendbytes(f / "FILEBASE.A", entrybytes(entry("ALPHA.ARJ", "UPLD", 2)));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (const auto& e : fs::directory_iterator(board.files())) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(board.download())) fs::remove_all(e.path());
    soundbase();
    k.addto(board.files());
    auto result = fbcatrun({"--check", "--root", root(), board.files().string()});
    EXPECT_EQ(result.status, 0) << result.output;
    // Only the start is compared, because the entry count differs: two in the first two cases,
    // three in the last.
    EXPECT_EQ(result.output.rfind("ok: ", 0), 0u) << result.output;
  }
}

TEST_F(Fbcat, StoredFilesAreLookedForOnlyWhereTheDriveRootIsKnown) {
  soundbase();
  // The damage is done once and stays for all cases, so only the knowledge of a drive root decides
  // whether it is noticed.
  fs::remove(board.download() / "BETA.ZIP");
  const std::string missing =
      "FILEBASE.DAT record 1 (BETA.ZIP): \\TARN\\DOWNLOAD\\BETA.ZIP is missing\n";
  struct rootcase {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> dosroot;
    bool looked;
  };
  // In the last case DOSROOT names a folder that should not exist, so the missing file is reported
  // properly only if --root takes precedence.
  const rootcase cases[] = {
      {"neither --root nor DOSROOT", {"--check", board.files().string()}, std::nullopt, false},
      {"--root", {"--check", "--root", root(), board.files().string()}, std::nullopt, true},
      {"DOSROOT", {"--check", board.files().string()}, root(), true},
      {"--root over another DOSROOT",
       {"--check", "--root", root(), board.files().string()},
       "/nonexistent",
       true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto result = fbcatrun(k.args, k.dosroot);
    // Without a drive root a missing file is no failure: the status stays 0 and the line is
    // absent.
    EXPECT_EQ(result.status, k.looked ? 1 : 0) << result.output;
    EXPECT_EQ(result.output.find(missing) != std::string::npos, k.looked) << result.output;
  }
}

TEST_F(Fbcat, HelpVersionAndMissingFileBase) {
  auto help = fbcatrun({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--check"), std::string::npos);
  // No base was laid down in this test; removing a file that is not there is no error, so this
  // holds whether or not the board came with one.
  fs::remove(board.files() / "FILEBASE.DAT");
  auto missing = fbcatrun({"--check", board.files().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("FILEBASE.DAT"), std::string::npos);
  // Bad arguments give 2, which sets them apart from the 1 of a base that is missing or faulty.
  EXPECT_EQ(fbcatrun({"--bogus"}).status, 2);
  EXPECT_EQ(fbcatrun({"--check", "--root"}).status, 2) << "a root without its folder";
  // The version is the project's, with or without a file base to read.
  auto version = fbcatrun({"--version"});
  EXPECT_EQ(version.status, 0);
  // STOWIT_VERSION must be a string literal, as the compiler joins it to its neighbours.
  EXPECT_EQ(version.output, "fbcat " STOWIT_VERSION "\n");
}

}  // namespace
