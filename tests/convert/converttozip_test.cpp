// converttozip on a small board (DOSROOT at its root, working directory intake/), with COMSPEC
// the recording shell: each kind is repacked end to end with the messages and command lines in
// order, the source kept until the caller settles the new ZIP; a failed unpack or pack keeps the
// source, leaves no half ZIP and reports failure; a ZIP
// already holding the new name is left alone; names of no known kind are left untouched; a text
// of many deflate blocks comes through whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "convert/converttozip.h"
#include "zip/zipwriter.h"
#include "tests/convert/convertsupport.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using convert::kind;
using converttest::archive;
using converttest::memberdata;
using testsupport::membernames;
using testsupport::readfile;
using testsupport::writefile;

struct outcome {
  convert::conversion result;
  std::string name;
  std::string output;
  std::vector<std::string> commands;
};

class converttoziptest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd = std::make_unique<testsupport::workingdirectory>(board.intake());
  }

  outcome convert(const std::string& name) {
    fs::remove(board.root() / "commands.log");
    outcome o;
    o.name = name;
    testing::internal::CaptureStdout();
    o.result = convert::converttozip(o.name);
    o.output = testing::internal::GetCapturedStdout();
    if (fs::exists(board.root() / "commands.log")) o.commands = board.commands();
    return o;
  }
  void putfixture(const std::string& fixture, const std::string& as) {
    fs::copy_file(archive(fixture), board.intake() / as, fs::copy_options::overwrite_existing);
  }
  // A COMSPEC that hands every line to the recording shell except the pack, which leaves a
  // broken archive behind and ends with the status given.
  void breakthepack(int status) {
    fs::path shell = board.root() / "brokenpack.sh";
    writefile(shell, "#!/bin/sh\n"
                     "echo \"$2\" >> \"$STOWIT_COMMANDLOG\"\n"
                     "case \"$2\" in pkzip*) set -- $2; printf 'PK half' > \"$3\"; exit " +
                         std::to_string(status) + " ;; esac\n"
                     "exec " + testsupport::executable("dosshell").string() + " /c \"$2\"\n");
    fs::permissions(shell, fs::perms::owner_all);
    comspec.emplace("COMSPEC", shell.string());
  }

  testsupport::board board;
  testsupport::scopedenv dosroot{"DOSROOT", board.root().string()};
  testsupport::scopedenv commandlog{"STOWIT_COMMANDLOG", (board.root() / "commands.log").string()};
  std::optional<testsupport::scopedenv> comspec{std::in_place, "COMSPEC",
                                                testsupport::executable("recordshell").string()};
  std::unique_ptr<testsupport::workingdirectory> cwd;
};

struct kindcase {
  const char* fixture;
  const char* name;
  kind recognised;
  const char* kindtext;
  const char* unpack;
  const char* newname;
  std::vector<std::string> members;
};

TEST_F(converttoziptest, EachKindIsRepackedIntoAStampedZip) {
  const std::vector<kindcase> cases{
      {"LH5.LZH", "FOO.LZH", kind::lzh, "LZH", "lharc e FOO.LZH test\\", "FOO.ZIP", {"DATA.BIN", "README.TXT"}},
      {"LH7.LZH", "SEVEN.LZH", kind::lzh, "LZH", "lharc e SEVEN.LZH test\\", "SEVEN.ZIP", {"DATA.BIN", "README.TXT"}},
      {"PACKED.ARC", "OLD.ARC", kind::arc, "ARC", "pkxarc OLD.ARC test\\", "OLD.ZIP", {"DATA.BIN", "README.TXT"}},
      {"METHOD4.ARJ", "TOOL.ARJ", kind::arj, "ARJ", "arj e TOOL.ARJ test\\", "TOOL.ZIP", {"DATA.BIN", "README.TXT"}},
      // The extension's first occurrence is where the name is cut, and all behind it goes.
      {"METHOD1.ARJ", "A.ARJ.ARJ", kind::arj, "ARJ", "arj e A.ARJ.ARJ test\\", "A.ZIP", {"DATA.BIN", "README.TXT"}},
      {"README.TXT", "README.TXT", kind::txt, "TXT", "copy README.TXT test", "README.ZIP", {"README.TXT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putfixture(c.fixture, c.name);
    // A previous conversion's left-overs must not end up in this archive.
    fs::create_directories(board.intake() / "test");
    writefile(board.intake() / "test" / "STALE.TXT", "from before");

    outcome o = convert(c.name);

    EXPECT_EQ(o.result.recognised, c.recognised);
    EXPECT_TRUE(o.result.succeeded);
    EXPECT_EQ(o.name, c.newname);
    const std::vector<std::string> commands{
        "echo y | deldir test", "md test", c.unpack, std::string("pkzip -mpr ") + c.newname + " test\\*.*",
        std::string("\\tarn\\zipnote ") + c.newname + " \\tarn\\quorvale.asc"};
    EXPECT_EQ(o.commands, commands);
    auto converting = o.output.find(std::string("\nConverting ") + c.kindtext + " to ZIP");
    auto newname = o.output.find(std::string("\nNew ZIP filename ") + c.newname);
    EXPECT_EQ(converting, 0u) << o.output;
    EXPECT_NE(newname, std::string::npos) << o.output;
    EXPECT_LT(converting, newname);

    EXPECT_EQ(o.result.source, c.name);
    EXPECT_TRUE(fs::exists(board.intake() / c.name)) << "the source waits for the ZIP's fate";
    fs::path zip = board.intake() / c.newname;
    std::map<std::string, std::string> expected;
    for (const auto& m : c.members) expected[m] = memberdata(m);
    EXPECT_EQ(testsupport::zipmembers(zip, membernames::dosupper), expected);
    EXPECT_EQ(testsupport::zipcomment(zip), testsupport::board::comment());
    EXPECT_TRUE(testsupport::unziptest(zip));
    convert::removesource(o.result);
    EXPECT_FALSE(fs::exists(board.intake() / c.name));
    EXPECT_TRUE(fs::exists(zip));
    fs::remove(zip);
  }
}

TEST_F(converttoziptest, AnUndoneRepackLeavesTheSourceAlone) {
  putfixture("METHOD1.ARJ", "TOOL.ARJ");
  outcome o = convert("TOOL.ARJ");
  ASSERT_TRUE(o.result.succeeded);
  ASSERT_TRUE(fs::exists(board.intake() / "TOOL.ZIP"));

  convert::undorepack(o.result, o.name);

  EXPECT_FALSE(fs::exists(board.intake() / "TOOL.ZIP"));
  EXPECT_EQ(readfile(board.intake() / "TOOL.ARJ"), readfile(archive("METHOD1.ARJ")));
}

TEST_F(converttoziptest, AFileThatWasNotRepackedIsNeverRemovedAfterwards) {
  writefile(board.intake() / "README.TXT", "text");
  ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", "FOO.ZIP", "README.TXT"}, board.intake()).status, 0);
  writefile(board.intake() / "FOO.EXE", "payload");
  for (const char* name : {"FOO.ZIP", "FOO.EXE"}) {
    SCOPED_TRACE(name);
    outcome o = convert(name);
    EXPECT_TRUE(o.result.source.empty());
    convert::removesource(o.result);
    convert::undorepack(o.result, o.name);
    EXPECT_TRUE(fs::exists(board.intake() / name));
  }
}

TEST_F(converttoziptest, AFileOfManyBlocksIsRepackedWhole) {
  std::string text;
  while (text.size() < 5 * zipfile::zipblocksize + 1000) text += memberdata("README.TXT");
  writefile(board.intake() / "LONG.TXT", text);

  outcome o = convert("LONG.TXT");

  EXPECT_TRUE(o.result.succeeded);
  EXPECT_EQ(o.name, "LONG.ZIP");
  fs::path zip = board.intake() / "LONG.ZIP";
  EXPECT_EQ(testsupport::zipmembers(zip, membernames::dosupper),
            (std::map<std::string, std::string>{{"LONG.TXT", text}}));
  EXPECT_EQ(testsupport::zipmethod(zip), 8) << "deflated";
  EXPECT_EQ(testsupport::zipcomment(zip), testsupport::board::comment());
  EXPECT_TRUE(testsupport::unziptest(zip));
  EXPECT_EQ(o.result.source, "LONG.TXT");
}

TEST_F(converttoziptest, AZipIsOnlyStamped) {
  writefile(board.intake() / "README.TXT", "text");
  ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", "FOO.ZIP", "README.TXT"}, board.intake()).status, 0);
  outcome o = convert("FOO.ZIP");
  EXPECT_EQ(o.result.recognised, kind::zip);
  EXPECT_TRUE(o.result.succeeded);
  EXPECT_EQ(o.name, "FOO.ZIP");
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.commands, std::vector<std::string>{"\\tarn\\zipnote FOO.ZIP \\tarn\\quorvale.asc"});
  EXPECT_EQ(testsupport::zipcomment(board.intake() / "FOO.ZIP"), testsupport::board::comment());
  EXPECT_TRUE(testsupport::unziptest(board.intake() / "FOO.ZIP"));
}

TEST_F(converttoziptest, ANameOfNoKnownKindIsLeftAlone) {
  for (const char* name : {"FOO.EXE", "foo.lzh", "README.txt", "FOO.LZ", "ARJ.DOC", "FOO.Zip"}) {
    SCOPED_TRACE(name);
    writefile(board.intake() / name, "payload");
    outcome o = convert(name);
    EXPECT_EQ(o.result.recognised, kind::none);
    EXPECT_EQ(o.name, name);
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(o.commands.empty());
    EXPECT_EQ(readfile(board.intake() / name), "payload");
  }
}

TEST_F(converttoziptest, TheFirstExtensionInTheListDecides) {
  // No such files: the unpack fails, which shows the kind chosen without a conversion.
  const std::vector<std::tuple<const char*, kind, const char*>> cases{
      {"FOO.LZH.BAK", kind::lzh, "lharc e FOO.LZH.BAK test\\"},
      {"X.ARJ.ARC", kind::arc, "pkxarc X.ARJ.ARC test\\"},
      {"X.TXT.ARJ", kind::arj, "arj e X.TXT.ARJ test\\"},
  };
  for (const auto& [name, recognised, unpack] : cases) {
    SCOPED_TRACE(name);
    outcome o = convert(name);
    EXPECT_EQ(o.result.recognised, recognised);
    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, name);
    EXPECT_EQ(o.commands, (std::vector<std::string>{"echo y | deldir test", "md test", unpack}));
  }
  outcome zip = convert("A.ZIP.LZH");
  EXPECT_EQ(zip.result.recognised, kind::zip);
  EXPECT_EQ(zip.commands, std::vector<std::string>{"\\tarn\\zipnote A.ZIP.LZH \\tarn\\quorvale.asc"});
}

TEST_F(converttoziptest, AFailedUnpackKeepsTheSourceAndReportsFailure) {
  fs::path nolhasa = board.root() / "emptybin";
  fs::create_directory(nolhasa);
  struct failcase {
    const char* fixture;
    const char* name;
    const char* why;
    bool withouttools;
  };
  const std::vector<failcase> cases{
      {"DAMAGED.ARJ", "BAD.ARJ", "damaged archive", false},
      {"EMPTY.LZH", "EMPTY.LZH", "archive without members", false},
      {"README.TXT", "JUNK.LZH", "not an archive, which lhasa passes as empty", false},
      {"LH5.LZH", "FOO.LZH", "unpacker missing from PATH", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    putfixture(c.fixture, c.name);
    std::optional<testsupport::scopedenv> path;
    if (c.withouttools) path.emplace("PATH", nolhasa.string());

    outcome o = convert(c.name);

    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, c.name);
    EXPECT_EQ(readfile(board.intake() / c.name), readfile(archive(c.fixture)));
    std::string newname = std::string(c.name).substr(0, std::string(c.name).find('.')) + ".ZIP";
    EXPECT_FALSE(fs::exists(board.intake() / newname));
    EXPECT_EQ(o.commands.size(), 3u) << "nothing is packed from a failed unpack";
    EXPECT_EQ(o.output.find("New ZIP filename"), std::string::npos);
  }
}

TEST_F(converttoziptest, AFailedPackKeepsTheSourceAndRemovesTheHalfZip) {
  // A pack that reports failure, and one that reports success but leaves no ZIP.
  for (int status : {1, 0}) {
    SCOPED_TRACE(status);
    breakthepack(status);
    putfixture("METHOD1.ARJ", "TOOL.ARJ");
    outcome o = convert("TOOL.ARJ");
    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, "TOOL.ARJ");
    EXPECT_EQ(readfile(board.intake() / "TOOL.ARJ"), readfile(archive("METHOD1.ARJ")));
    EXPECT_FALSE(fs::exists(board.intake() / "TOOL.ZIP"));
    ASSERT_EQ(o.commands.size(), 4u);
    EXPECT_EQ(o.commands[3], "pkzip -mpr TOOL.ZIP test\\*.*");
  }
}

TEST_F(converttoziptest, AZipOfTheNewNameThatIsThereAlreadyIsLeftAlone) {
  writefile(board.intake() / "OLD.TXT", "old member");
  for (const char* existing : {"FOO.ZIP", "foo.zip"}) {
    SCOPED_TRACE(existing);
    ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", existing, "OLD.TXT"}, board.intake()).status, 0);
    std::string before = readfile(board.intake() / existing);
    putfixture("LH5.LZH", "FOO.LZH");

    outcome o = convert("FOO.LZH");

    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, "FOO.LZH");
    EXPECT_EQ(readfile(board.intake() / existing), before);
    EXPECT_EQ(readfile(board.intake() / "FOO.LZH"), readfile(archive("LH5.LZH")));
    EXPECT_TRUE(o.commands.empty());
    fs::remove(board.intake() / existing);
    fs::remove(board.intake() / "FOO.LZH");
  }
}

TEST_F(converttoziptest, AMemberNamedOutOfTheScratchFolderStaysInIt) {
  putfixture("ESCAPE.LZH", "ESCAPE.LZH");
  outcome o = convert("ESCAPE.LZH");
  EXPECT_TRUE(o.result.succeeded);
  for (const auto& [name, type] : converttest::entriesbelow(board.root())) {
    EXPECT_EQ(fs::path(name).filename().string().find("scape"), std::string::npos)
        << name << " lies outside the new ZIP";
  }
  auto members = testsupport::zipmembers(board.intake() / "ESCAPE.ZIP", membernames::dosupper);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members.begin()->first, "ESCAPE.TXT");
}

TEST_F(converttoziptest, AZipWhoseCommentCannotBeSetIsStillTheResult) {
  fs::remove(board.commentfile());
  putfixture("METHOD1.ARJ", "TOOL.ARJ");
  outcome o = convert("TOOL.ARJ");
  EXPECT_TRUE(o.result.succeeded);
  EXPECT_EQ(o.name, "TOOL.ZIP");
  EXPECT_EQ(testsupport::zipcomment(board.intake() / "TOOL.ZIP"), "");
  EXPECT_EQ(o.result.source, "TOOL.ARJ");
}

}  // namespace
