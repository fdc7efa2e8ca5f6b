// converttozip on a small board (DOSROOT at its root, working directory intake/), with COMSPEC
// the recording shell: each kind is repacked end to end with the messages and command lines in
// order, the source kept until the caller settles the new ZIP; every file keeps its folder; an
// archive that must not be unpacked, a failed unpack (a member missing, short or unexpected) or a
// failed pack keeps the source, leaves no half ZIP and says why in one line; an earlier run's
// ZIP of the same members is the result, any other ZIP of the new name is left alone; names of no
// known kind are left untouched; a text of many deflate blocks comes through whole.

#include "convert/converttozip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "host/plainfile.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"
#include "zip/zipwriter.h"

namespace {

namespace fs = std::filesystem;
using convert::kind;
using testsupport::archive;
using testsupport::memberdata;
using testsupport::membernames;
using testsupport::readfile;
using testsupport::writefile;

struct outcome {
  convert::conversion result;
  std::string name;
  std::string output;
  std::vector<std::string> commands;
};

class ConvertToZipTest : public ::testing::Test {
 protected:
  void SetUp() override { cwd = std::make_unique<testsupport::workingdirectory>(board.intake()); }

  outcome convert(const std::string& name) {
    fs::remove(board.root() / "commands.log");
    outcome o;
    o.name = name;
    testing::internal::CaptureStdout();
    // The file held as the passes hold it: nothing when there is no plain file of the name.
    host::result<host::heldfile> held = host::holdplain(o.name);
    o.result = convert::converttozip(o.name, held ? *held : nullptr);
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
    writefile(shell,
              "#!/bin/sh\n"
              "echo \"$2\" >> \"$STOWIT_COMMANDLOG\"\n"
              "case \"$2\" in pkzip*) set -- $2; printf 'PK half' > \"$3\"; exit " +
                  std::to_string(status) +
                  " ;; esac\n"
                  "exec " +
                  testsupport::executable("dosshell").string() + " /c \"$2\"\n");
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

TEST_F(ConvertToZipTest, EachKindIsRepackedIntoAStampedZip) {
  const std::vector<kindcase> cases{
      {"LH5.LZH",
       "FOO.LZH",
       kind::lzh,
       "LZH",
       "lharc e FOO.LZH test\\",
       "FOO.ZIP",
       {"DATA.BIN", "README.TXT"}},
      {"LH7.LZH",
       "SEVEN.LZH",
       kind::lzh,
       "LZH",
       "lharc e SEVEN.LZH test\\",
       "SEVEN.ZIP",
       {"DATA.BIN", "README.TXT"}},
      {"PACKED.ARC",
       "OLD.ARC",
       kind::arc,
       "ARC",
       "pkxarc OLD.ARC test\\",
       "OLD.ZIP",
       {"DATA.BIN", "README.TXT"}},
      {"METHOD4.ARJ",
       "TOOL.ARJ",
       kind::arj,
       "ARJ",
       "arj e TOOL.ARJ test\\",
       "TOOL.ZIP",
       {"DATA.BIN", "README.TXT"}},
      // The extension's first occurrence is where the name is cut, and all behind it goes.
      {"METHOD1.ARJ",
       "A.ARJ.ARJ",
       kind::arj,
       "ARJ",
       "arj e A.ARJ.ARJ test\\",
       "A.ZIP",
       {"DATA.BIN", "README.TXT"}},
      {"README.TXT",
       "README.TXT",
       kind::txt,
       "TXT",
       "copy README.TXT test",
       "README.ZIP",
       {"README.TXT"}},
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
        "echo y | deldir test", "md test", c.unpack,
        std::string("pkzip -mpr ") + c.newname + " test\\*.*",
        std::string("\\tarn\\zipnote ") + c.newname + " \\tarn\\quorvale.asc"};
    EXPECT_EQ(o.commands, commands);
    // The two messages, in order; the interpreter named by COMSPEC prints its tools' output
    // between them.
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
    EXPECT_TRUE(convert::removesource(o.result));
    EXPECT_FALSE(fs::exists(board.intake() / c.name));
    EXPECT_TRUE(fs::exists(zip));
    fs::remove(zip);
  }
}

TEST_F(ConvertToZipTest, AnUndoneRepackLeavesTheSourceAlone) {
  putfixture("METHOD1.ARJ", "TOOL.ARJ");
  outcome o = convert("TOOL.ARJ");
  ASSERT_TRUE(o.result.succeeded);
  ASSERT_TRUE(fs::exists(board.intake() / "TOOL.ZIP"));

  convert::undorepack(o.result, o.name);

  EXPECT_FALSE(fs::exists(board.intake() / "TOOL.ZIP"));
  EXPECT_EQ(readfile(board.intake() / "TOOL.ARJ"), readfile(archive("METHOD1.ARJ")));
}

TEST_F(ConvertToZipTest, AFileThatWasNotRepackedIsNeverRemovedAfterwards) {
  writefile(board.intake() / "README.TXT", "text");
  ASSERT_EQ(
      testsupport::run({"/usr/bin/zip", "-q", "FOO.ZIP", "README.TXT"}, board.intake()).status, 0);
  writefile(board.intake() / "FOO.EXE", "payload");
  for (const char* name : {"FOO.ZIP", "FOO.EXE"}) {
    SCOPED_TRACE(name);
    outcome o = convert(name);
    EXPECT_TRUE(o.result.source.empty());
    EXPECT_TRUE(convert::removesource(o.result));
    convert::undorepack(o.result, o.name);
    EXPECT_TRUE(fs::exists(board.intake() / name));
  }
}

TEST_F(ConvertToZipTest, AFileOfManyBlocksIsRepackedWhole) {
  std::string text;
  while (text.size() < 4 * zipfile::zipshortestblock) text += memberdata("README.TXT");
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

TEST_F(ConvertToZipTest, AZipIsOnlyStamped) {
  writefile(board.intake() / "README.TXT", "text");
  ASSERT_EQ(
      testsupport::run({"/usr/bin/zip", "-q", "FOO.ZIP", "README.TXT"}, board.intake()).status, 0);
  outcome o = convert("FOO.ZIP");
  EXPECT_EQ(o.result.recognised, kind::zip);
  EXPECT_TRUE(o.result.succeeded);
  EXPECT_EQ(o.name, "FOO.ZIP");
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.commands, std::vector<std::string>{"\\tarn\\zipnote FOO.ZIP \\tarn\\quorvale.asc"});
  EXPECT_EQ(testsupport::zipcomment(board.intake() / "FOO.ZIP"), testsupport::board::comment());
  EXPECT_TRUE(testsupport::unziptest(board.intake() / "FOO.ZIP"));
}

TEST_F(ConvertToZipTest, AZipThatDoesNotHoldTogetherIsKeptUnstamped) {
  writefile(board.intake() / "README.TXT", memberdata("README.TXT"));
  writefile(board.intake() / "DATA.BIN", memberdata("DATA.BIN"));
  ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", "WHOLE.ZIP", "README.TXT", "DATA.BIN"},
                             board.intake())
                .status,
            0);
  const std::string whole = readfile(board.intake() / "WHOLE.ZIP");
  std::string volume = whole;
  volume[volume.size() - 22 + 4] = 1;  // the end record's disk: the second volume of a set
  volume[volume.size() - 22 + 6] = 1;
  std::string mismatched = whole;
  mismatched[30] = 'X';  // the first local header's name
  const std::vector<std::tuple<const char*, std::string, const char*>> cases{
      {"cut short", whole.substr(0, whole.size() / 2), "damaged"},
      {"a local header that does not match its central record", mismatched, "damaged"},
      {"one volume of a set", volume, "one volume of a set"},
  };
  for (const auto& [what, bytes, reason] : cases) {
    SCOPED_TRACE(what);
    writefile(board.intake() / "FOO.ZIP", bytes);
    outcome o = convert("FOO.ZIP");
    EXPECT_EQ(o.result.recognised, kind::zip);
    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, "FOO.ZIP");
    EXPECT_EQ(o.output, std::string("\nFOO.ZIP kept: ") + reason + "\n");
    EXPECT_TRUE(o.commands.empty()) << "not stamped";
    EXPECT_EQ(readfile(board.intake() / "FOO.ZIP"), bytes);
  }
}

TEST_F(ConvertToZipTest, ANameOfNoKnownKindIsLeftAlone) {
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

TEST_F(ConvertToZipTest, TheFirstExtensionInTheListDecides) {
  // No such files: the conversion says so, which shows the kind chosen without one.
  const std::vector<std::tuple<const char*, kind, const char*>> cases{
      {"FOO.LZH.BAK", kind::lzh, "LZH"},
      {"X.ARJ.ARC", kind::arc, "ARC"},
      {"X.TXT.ARJ", kind::arj, "ARJ"},
  };
  for (const auto& [name, recognised, text] : cases) {
    SCOPED_TRACE(name);
    outcome o = convert(name);
    EXPECT_EQ(o.result.recognised, recognised);
    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, name);
    EXPECT_EQ(o.output,
              std::string("\nConverting ") + text + " to ZIP\n" + name + " kept: cannot be read\n");
    EXPECT_TRUE(o.commands.empty());
  }
  outcome zip = convert("A.ZIP.LZH");
  EXPECT_EQ(zip.result.recognised, kind::zip);
  EXPECT_FALSE(zip.result.succeeded);
  EXPECT_EQ(zip.output, "\nA.ZIP.LZH kept: cannot be read\n");
  EXPECT_TRUE(zip.commands.empty());
}

TEST_F(ConvertToZipTest, EveryFileKeepsItsFolder) {
  // The same-name pair EXE/TEST.EXE (60,000 bytes) and JPG/TEST.EXE, and the empty folder EMPTY.
  const std::map<std::string, std::string> folders{{"DATA.BIN", memberdata("DATA.BIN")},
                                                   {"EXE/TEST.EXE", memberdata("TEST.EXE")},
                                                   {"JPG/TEST.EXE", memberdata("README.TXT")},
                                                   {"EMPTY/", ""}};
  const std::map<std::string, std::string> systems{{"DOCS/README.TXT", memberdata("README.TXT")},
                                                   {"OS2/OS2.TXT", memberdata("README.TXT")},
                                                   {"BIN/UNIX.BIN", memberdata("DATA.BIN")},
                                                   {"DOS/DEEP/DATA.BIN", memberdata("DATA.BIN")}};
  const std::map<std::string, std::string> level3{{"DOCS/README.TXT", memberdata("README.TXT")},
                                                  {"DATA.BIN", memberdata("DATA.BIN")}};
  // Folder names that begin with a separator lie below the archive's root.
  const std::string text = "this must not leave the scratch folder\r\n";
  const std::map<std::string, std::string> absolute{{"TMP/ABSOLUTE.TXT", text}};
  const std::map<std::string, std::string> leading{{"SUBDIR/SUBDIR2/HELLO.TXT", text},
                                                   {"MOUNTED VOLUME/DOCS/NOTES.TXT", text}};
  // Japanese names keep their bytes, a 0x5c that is the second byte of a character among them
  // (upper-cased here the DOS way, as every name in this table: 0x74 0x67 become T and G).
  const std::map<std::string, std::string> japanese{
      {"\x83\x5c\x83T\x83G/\x95\x5c.TXT", memberdata("README.TXT")},
      {"\x94\x5c/DATA.BIN", memberdata("DATA.BIN")}};
  const std::vector<std::pair<const char*, const std::map<std::string, std::string>*>> cases{
      {"FOLDERS.ARJ", &folders},   {"FOLDERS0.LZH", &folders}, {"FOLDERS1.LZH", &folders},
      {"FOLDERS2.LZH", &folders},  {"SYSTEMS.LZH", &systems},  {"LEVEL3.LZH", &level3},
      {"ABSOLUTE.LZH", &absolute}, {"LEADSEP.LZH", &leading},  {"SJIS.LZH", &japanese},
  };
  for (const auto& [fixture, expected] : cases) {
    SCOPED_TRACE(fixture);
    std::string name = std::string("X") + fixture;
    putfixture(fixture, name);
    outcome o = convert(name);
    ASSERT_TRUE(o.result.succeeded) << o.output;
    fs::path zip = board.intake() / o.name;
    EXPECT_EQ(testsupport::zipmembers(zip, membernames::dosupper), *expected);
    EXPECT_TRUE(testsupport::unziptest(zip));
    EXPECT_TRUE(convert::removesource(o.result));
    fs::remove(zip);
  }
}

TEST_F(ConvertToZipTest, AnArchiveBehindAProgramOrInATransferBlockIsRepackedWhole) {
  // The real unpackers find each of these; the repack must hold what the plain archive holds.
  const std::string lzh = readfile(archive("FOLDERS2.LZH")),
                    unended = readfile(archive("SYSTEMS.LZH"));
  const std::string arj = readfile(archive("FOLDERS.ARJ"));
  const std::string amiga = "\x03\xf3 LhASFX V1.2, " + readfile(archive("LH5.LZH")).substr(0, 60);
  struct wrapped {
    const char* what;
    std::string bytes;
    const char* plain;
  };
  const std::vector<wrapped> cases{
      {"an SFX shipped as .LZH", testsupport::behindprogram(lzh, 6000), "FOLDERS2.LZH"},
      {"behind the longest program lhasa passes over", testsupport::behindprogram(lzh, 65543),
       "FOLDERS2.LZH"},
      {"in a YMODEM block 0, padded with Ctrl-Z", testsupport::ymodemwrapped("GAME.LZH", lzh),
       "FOLDERS2.LZH"},
      {"padded after its end mark", lzh + std::string(300, '\0'), "FOLDERS2.LZH"},
      {"without an end mark, padded with Ctrl-Z", testsupport::paddedtoblock(unended + "\x1a"),
       "SYSTEMS.LZH"},
      {"behind Amiga's self-extractor", amiga + testsupport::behindprogram(lzh, 100),
       "FOLDERS2.LZH"},
      {"an ARJ behind its self-extractor", testsupport::behindprogram(arj, 20000), "FOLDERS.ARJ"},
      {"an ARJ in a YMODEM block 0, padded with Ctrl-Z",
       testsupport::ymodemwrapped("TOOL.ARJ", arj), "FOLDERS.ARJ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string extension = std::string(c.plain).substr(std::string(c.plain).size() - 4);
    putfixture(c.plain, "PLAIN" + extension);
    outcome plain = convert("PLAIN" + extension);
    ASSERT_TRUE(plain.result.succeeded) << plain.output;
    writefile(board.intake() / ("GAME" + extension), c.bytes);

    outcome o = convert("GAME" + extension);

    EXPECT_TRUE(o.result.succeeded) << o.output;
    EXPECT_EQ(testsupport::zipmembers(board.intake() / "GAME.ZIP", membernames::dosupper),
              testsupport::zipmembers(board.intake() / "PLAIN.ZIP", membernames::dosupper));
    EXPECT_TRUE(testsupport::unziptest(board.intake() / "GAME.ZIP"));
    for (const char* left : {"PLAIN.ZIP", "GAME.ZIP"}) fs::remove(board.intake() / left);
    for (const auto& done : {plain.result, o.result}) EXPECT_TRUE(convert::removesource(done));
  }
  // A program holding a method's likeness, which lhasa takes for the archive and cannot read.
  writefile(board.intake() / "FAKE.LZH", "MZ-lh5-" + testsupport::behindprogram(lzh, 300));
  outcome fake = convert("FAKE.LZH");
  EXPECT_FALSE(fake.result.succeeded);
  EXPECT_EQ(fake.output, "\nConverting LZH to ZIP\nFAKE.LZH kept: damaged\n");
  EXPECT_TRUE(fake.commands.empty());
}

// A level 0 LZH of one member whose header promises size bytes: its packed data, 100 bytes of
// no meaning, is never unpacked when the size decides.
std::string promisinglzh(const std::string& name, std::uint32_t size) {
  std::string body = "-lh5-";
  auto add32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  add32(100);
  add32(size);
  add32(0x5a216000);
  body +=
      std::string("\x20\x00", 2) + static_cast<char>(name.size()) + name + std::string("\0\0", 2);
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xff) + body +
         std::string(100, 'z') + std::string(1, '\0');
}

TEST_F(ConvertToZipTest, AnArchiveThatWouldFillTheDiskIsKeptAsItIs) {
  // 16 MB of zeros in an ARJ of a few KB, made by arj itself.
  fs::path work = board.root() / "work";
  fs::create_directories(work);
  writefile(work / "ZEROS.BIN", std::string(16 << 20, '\0'));
  ASSERT_EQ(
      testsupport::run({"/usr/bin/arj", "a", "-y", "-i", "ZEROS.ARJ", "ZEROS.BIN"}, work).status,
      0);
  const std::string zeros = readfile(work / "ZEROS.ARJ");
  ASSERT_LT(zeros.size(), 100000u);
  struct diskcase {
    const char* what;
    const char* disk;
    const char* name;
    std::string bytes;
    const char* kept;  // the start of the line, or nullptr for a repack
  };
  const std::vector<diskcase> cases{
      {"16 MB unpacked and its ZIP on a disk of 24 MB", "24m", "ZEROS.ARJ", zeros,
       "too large to unpack here (16 MB unpacked, "},
      {"1.5 GB promised by an LZH header", "24m", "IMAGE.LZH",
       promisinglzh("DISK.IMG", 1536u << 20), "too large to unpack here (1,536 MB unpacked, "},
      {"a text of 3 MB on a disk of 4 MB", "4m", "BIG.TXT", std::string(3 << 20, 't'),
       "too large to unpack here (3 MB unpacked, "},
      {"a high ratio alone is no fault: 16 MB of zeros on a disk of 64 MB", "64m", "ZEROS.ARJ",
       zeros, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::smallmount disk(board.intake(), c.disk);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    // The mounted disk, not the folder below it; and back to that folder once it is gone.
    std::filesystem::current_path(board.intake());
    struct leave {
      fs::path folder;
      ~leave() { std::filesystem::current_path(folder.parent_path()); }
    } out{board.intake()};
    writefile(board.intake() / c.name, c.bytes);

    outcome o = convert(c.name);

    if (c.kept == nullptr) {
      EXPECT_TRUE(o.result.succeeded) << o.output;
      EXPECT_EQ(testsupport::zipmembers(board.intake() / "ZEROS.ZIP"),
                (std::map<std::string, std::string>{{"ZEROS.BIN", std::string(16 << 20, '\0')}}));
      continue;
    }
    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, c.name);
    std::string line = std::string("\n") + c.name + " kept: " + c.kept;
    EXPECT_NE(o.output.find(line), std::string::npos) << o.output;
    EXPECT_TRUE(o.output.ends_with(" MB free)\n") || o.output.ends_with(" KB free)\n")) << o.output;
    EXPECT_TRUE(o.commands.empty()) << "nothing is unpacked";
    EXPECT_EQ(readfile(board.intake() / c.name), c.bytes);
    EXPECT_FALSE(fs::exists(board.intake() / "test"));
  }
  std::filesystem::current_path(board.intake());
}

TEST_F(ConvertToZipTest, AnArchiveThatMustNotBeUnpackedIsKeptWithItsReason) {
  struct refusedcase {
    std::vector<std::string> fixtures;  // the first is converted, the others lie beside it
    const char* reason;
  };
  const std::vector<refusedcase> cases{
      {{"VOLUME.ARJ"}, "one volume of a set"},
      {{"VOLUME.ARJ", "VOLUME.A01", "VOLUME.A02", "VOLUME.A03"}, "one volume of a set"},
      {{"GARBLED.ARJ"}, "encrypted"},
      {{"LINKFIFO.ARJ"}, "links or devices inside"},
      {{"LINK.LZH"}, "links or devices inside"},
      {{"DAMAGED.ARJ"}, "damaged"},
      {{"TRUNCATED.LZH"}, "damaged"},
      {{"EMPTY.LZH"}, "holds no files"},
      {{"ESCAPE.LZH"}, "a member named outside its folder"},
      {{"DRIVE.LZH"}, "a member named outside its folder"},
      {{"MIDDOTS.LZH"}, "a member named outside its folder"},
      {{"BACKSL.LZH"}, "a member name the unpacker would change"},
      {{"SJISBAD.LZH"}, "a member name the unpacker would change"},
      {{"ESCAPE.ARJ"}, "a member named outside its folder"},
      {{"ABSOLUTE.ARJ"}, "a member named outside its folder"},
      {{"DRIVE.ARJ"}, "a member named outside its folder"},
      {{"BACKSL.ARJ"}, "a member name the unpacker would change"},
      {{"ESCAPE.ARC"}, "a member name the unpacker would change"},
  };
  for (const auto& c : cases) {
    const std::string& name = c.fixtures.front();
    SCOPED_TRACE(name + " with " + std::to_string(c.fixtures.size() - 1) + " beside it");
    for (const auto& f : c.fixtures) putfixture(f, f);
    outcome o = convert(name);
    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, name);
    const std::string kindtext = name.substr(name.size() - 3);
    EXPECT_EQ(o.output,
              "\nConverting " + kindtext + " to ZIP\n" + name + " kept: " + c.reason + "\n");
    EXPECT_TRUE(o.commands.empty()) << "nothing is unpacked";
    EXPECT_EQ(readfile(board.intake() / name), readfile(archive(name)));
    std::string base = name.substr(0, name.find('.'));
    EXPECT_FALSE(fs::exists(board.intake() / (base + ".ZIP")));
    for (const auto& f : c.fixtures) fs::remove(board.intake() / f);
    EXPECT_TRUE(fs::is_empty(board.intake())) << "nothing else was written";
  }
}

// A stand-in lhasa on PATH that does part of an unpack, runs the given shell text in the folder
// and ends with status 0, as an unpacker that reads fewer members than the archive holds does.
void writepartialunpacker(const fs::path& bin, const std::string& doing) {
  fs::create_directories(bin);
  writefile(bin / "lhasa", "#!/bin/sh\ncd \"${1#xfw=}\" || exit 9\n" + doing + "\nexit 0\n");
  fs::permissions(bin / "lhasa", fs::perms::owner_all);
}

TEST_F(ConvertToZipTest, AFailedUnpackKeepsTheSourceAndSaysWhy) {
  struct failcase {
    const char* fixture;
    const char* name;
    const char* why;
    std::string unpacker;  // shell text of a stand-in lhasa; "" for the real one
    const char* reason;
  };
  const std::string readme = std::to_string(memberdata("README.TXT").size());
  const std::vector<failcase> cases{
      {"LH5.LZH", "FOO.LZH", "unpacker missing from PATH", "missing",
       "the unpacker failed: lhasa cannot be started"},
      {"DIRFILE.LZH", "DIR.LZH", "lhasa cannot make a folder coded as a file", "",
       "the unpacker failed: test/data/ - Failure"},
      {"LH5.LZH", "FEWER.LZH", "a member left out, status 0",
       "head -c " + readme + " /dev/zero > README.TXT", "not every member was unpacked"},
      {"LH5.LZH", "SHORT.LZH", "a member cut short, status 0",
       "head -c " + readme + " /dev/zero > README.TXT; head -c 10 /dev/zero > DATA.BIN",
       "not every member was unpacked"},
      {"LH5.LZH", "EXTRA.LZH", "a file the archive does not list",
       "head -c " + readme +
           " /dev/zero > README.TXT; head -c 771 /dev/zero > DATA.BIN; echo x > MORE.TXT",
       "the unpack left what the archive does not list"},
      {"LH5.LZH", "TWICE.LZH", "two names that differ only in case",
       "head -c " + readme +
           " /dev/zero > README.TXT; head -c 771 /dev/zero > DATA.BIN; cp DATA.BIN data.bin",
       "the unpack left what the archive does not list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    putfixture(c.fixture, c.name);
    std::optional<testsupport::scopedenv> path;
    if (!c.unpacker.empty()) {
      fs::path bin = board.root() / "bin" / c.name;
      fs::create_directories(bin);
      if (c.unpacker == "missing") {
        path.emplace("PATH", bin.string());
      } else {
        writepartialunpacker(bin, c.unpacker);
        path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
      }
    }

    outcome o = convert(c.name);

    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, c.name);
    EXPECT_EQ(readfile(board.intake() / c.name), readfile(archive(c.fixture)));
    std::string newname = std::string(c.name).substr(0, std::string(c.name).find('.')) + ".ZIP";
    EXPECT_FALSE(fs::exists(board.intake() / newname));
    EXPECT_EQ(o.commands.size(), 3u) << "nothing is packed from a failed unpack";
    EXPECT_EQ(o.output.find("New ZIP filename"), std::string::npos);
    // Through COMSPEC (as here) the interpreter prints its tools' words itself, and the reason
    // names no more than the failure; built in, those words are the reason's (see below).
    std::string reason = c.reason;
    reason = reason.substr(0, reason.find(": "));
    std::string line = std::string("\n") + c.name + " kept: " + reason + "\n";
    EXPECT_TRUE(o.output.ends_with(line)) << o.output;
    fs::remove(board.intake() / c.name);
  }
}

TEST_F(ConvertToZipTest, ADamagedMemberIsToldInTheUnpackersOwnWords) {
  // Headers whole, a member's data broken: only the unpacker finds it. Built in, the line of its
  // output that tells of the failure is the reason, without the host path of the intake folder,
  // and the rest of what it printed goes nowhere; an outside interpreter prints what it prints
  // itself, and the reason is only that the unpacker failed.
  struct damagedcase {
    const char* fixture;
    const char* name;
    const char* reason;
  };
  const std::vector<damagedcase> cases{
      {"METHOD4.ARJ", "BROKEN.ARJ",
       "the unpacker failed: Extracting DATA.BIN to test/DATA.BIN CRC error!"},
      {"LH5.LZH", "BROKEN.LZH", "the unpacker failed: test/data.bin - Failure"},
      {"PACKED.ARC", "BROKEN.ARC", "the unpacker failed: README.TXT warning, bad CRC"},
  };
  for (bool builtin : {false, true}) {
    if (builtin) comspec.emplace("COMSPEC", std::nullopt);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (builtin ? " built in" : " through COMSPEC"));
      std::string bytes = readfile(archive(c.fixture));
      bytes.replace(bytes.size() - 30, 4, "\xff\xff\xff\xff");
      writefile(board.intake() / c.name, bytes);

      outcome o = convert(c.name);

      EXPECT_FALSE(o.result.succeeded);
      const std::string kindtext = std::string(c.name).substr(std::string(c.name).size() - 3);
      if (builtin) {
        EXPECT_EQ(o.output,
                  "\nConverting " + kindtext + " to ZIP\n" + c.name + " kept: " + c.reason + "\n");
      } else {
        EXPECT_TRUE(o.output.starts_with("\nConverting " + kindtext + " to ZIP")) << o.output;
        EXPECT_TRUE(o.output.ends_with("\n" + std::string(c.name) + " kept: the unpacker failed\n"))
            << o.output;
      }
      EXPECT_EQ(readfile(board.intake() / c.name), bytes);
      fs::remove(board.intake() / c.name);
    }
  }
}

TEST_F(ConvertToZipTest, AFailedPackKeepsTheSourceAndRemovesTheHalfZip) {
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
    EXPECT_TRUE(o.output.ends_with(status == 0
                                       ? "\nTOOL.ARJ kept: the new ZIP does not hold every member\n"
                                       : "\nTOOL.ARJ kept: the new ZIP could not be written\n"))
        << o.output;
  }
}

TEST_F(ConvertToZipTest, AScratchFolderThatCannotBeEmptiedKeepsTheSource) {
  // An interpreter whose deldir removes nothing, and a file in the folder's place, which deldir
  // leaves and md cannot replace.
  fs::path shell = board.root() / "nodeldir.sh";
  writefile(shell,
            "#!/bin/sh\n"
            "echo \"$2\" >> \"$STOWIT_COMMANDLOG\"\n"
            "case \"$2\" in *deldir*) exit 0 ;; esac\n"
            "exec " +
                testsupport::executable("dosshell").string() + " /c \"$2\"\n");
  fs::permissions(shell, fs::perms::owner_all);
  struct leftcase {
    const char* what;
    bool deldirworks;
    std::function<void(const fs::path&)> leave;
  };
  const std::vector<leftcase> cases{
      {"a file left in it", false,
       [](const fs::path& test) { writefile(test / "STALE.TXT", "from before"); }},
      {"an empty folder left in it", false,
       [](const fs::path& test) { fs::create_directories(test / "OLD"); }},
      {"a file named test", true,
       [](const fs::path& test) {
         fs::remove_all(test);
         writefile(test, "no folder");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path test = board.intake() / "test";
    fs::create_directories(test);
    c.leave(test);
    if (c.deldirworks) {
      comspec.emplace("COMSPEC", testsupport::executable("recordshell").string());
    } else {
      comspec.emplace("COMSPEC", shell.string());
    }
    putfixture("LH5.LZH", "FOO.LZH");

    outcome o = convert("FOO.LZH");

    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, "FOO.LZH");
    // md says for itself that it could not make the folder.
    EXPECT_EQ(o.output.find("\nConverting LZH to ZIP"), 0u) << o.output;
    EXPECT_TRUE(
        o.output.ends_with("\nFOO.LZH kept: the scratch folder test could not be emptied\n"))
        << o.output;
    EXPECT_EQ(o.commands, (std::vector<std::string>{"echo y | deldir test", "md test"}))
        << "nothing is unpacked";
    EXPECT_EQ(readfile(board.intake() / "FOO.LZH"), readfile(archive("LH5.LZH")));
    EXPECT_FALSE(fs::exists(board.intake() / "FOO.ZIP"));
    fs::remove_all(test);
  }
}

TEST_F(ConvertToZipTest, AZipOfTheNewNameThatIsTheBoardsOwnIsLeftAlone) {
  writefile(board.intake() / "OLD.TXT", "old member");
  writefile(board.intake() / "README.TXT", memberdata("README.TXT"));
  // Another archive entirely, in either case; and one that holds only part of what FOO.LZH lists.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
      {"FOO.ZIP", {"OLD.TXT"}}, {"foo.zip", {"OLD.TXT"}}, {"FOO.ZIP", {"README.TXT"}}};
  for (const auto& [existing, members] : cases) {
    SCOPED_TRACE(std::string(existing) + " holding " + members.front());
    std::vector<std::string> argv{"/usr/bin/zip", "-q", existing};
    argv.insert(argv.end(), members.begin(), members.end());
    ASSERT_EQ(testsupport::run(argv, board.intake()).status, 0);
    std::string before = readfile(board.intake() / existing);
    putfixture("LH5.LZH", "FOO.LZH");

    outcome o = convert("FOO.LZH");

    EXPECT_FALSE(o.result.succeeded);
    EXPECT_EQ(o.name, "FOO.LZH");
    EXPECT_EQ(o.output,
              "\nConverting LZH to ZIP\nFOO.LZH kept: a ZIP named FOO.ZIP is there already\n");
    EXPECT_EQ(readfile(board.intake() / existing), before);
    EXPECT_EQ(readfile(board.intake() / "FOO.LZH"), readfile(archive("LH5.LZH")));
    EXPECT_TRUE(o.commands.empty());
    fs::remove(board.intake() / existing);
    fs::remove(board.intake() / "FOO.LZH");
  }
  fs::create_directory(board.intake() / "FOO.ZIP");
  putfixture("LH5.LZH", "FOO.LZH");
  outcome o = convert("FOO.LZH");
  EXPECT_FALSE(o.result.succeeded);
  EXPECT_EQ(o.output,
            "\nConverting LZH to ZIP\nFOO.LZH kept: a folder named FOO.ZIP is in the way\n");
  EXPECT_TRUE(fs::is_directory(board.intake() / "FOO.ZIP"));
}

TEST_F(ConvertToZipTest, TheZipOfAnEarlierRunStoppedBeforeTheSourceWentIsMadeAfresh) {
  for (const char* fixture : {"FOLDERS2.LZH", "FOLDERS.ARJ", "README.TXT"}) {
    SCOPED_TRACE(fixture);
    std::string name =
        std::string("RUN.") + (std::string(fixture).substr(std::string(fixture).size() - 3));
    putfixture(fixture, name);
    // The earlier run: repacked, then stopped before the source was removed.
    outcome first = convert(name);
    ASSERT_TRUE(first.result.succeeded) << first.output;
    auto members = testsupport::zipmembers(board.intake() / "RUN.ZIP");
    fs::remove(board.commentfile());
    testsupport::writefile(board.commentfile(), "A newer comment\r\n");

    outcome again = convert(name);

    EXPECT_TRUE(again.result.succeeded) << again.output;
    EXPECT_EQ(again.name, "RUN.ZIP");
    EXPECT_EQ(again.result.source, name);
    EXPECT_EQ(again.commands, first.commands)
        << "the earlier run's ZIP gives way to a fresh repack";
    EXPECT_EQ(testsupport::zipcomment(board.intake() / "RUN.ZIP"), "A newer comment\r\n");
    EXPECT_EQ(testsupport::zipmembers(board.intake() / "RUN.ZIP"), members);
    EXPECT_NE(again.output.find("\nNew ZIP filename RUN.ZIP"), std::string::npos) << again.output;
    EXPECT_TRUE(convert::removesource(again.result));
    EXPECT_FALSE(fs::exists(board.intake() / name));
    fs::remove(board.intake() / "RUN.ZIP");
    testsupport::writefile(board.commentfile(), testsupport::board::comment());
  }
}

TEST_F(ConvertToZipTest, WhatAPowerCutLeftOfAnEarlierRunsZipIsMadeAfresh) {
  // An outside packer's ZIP that was never synced comes back empty, as zeros, or as its first
  // bytes; each gives way to a fresh repack. The first bytes of a ZIP of other members, or bytes
  // that are no ZIP at all, are the board's own and stay.
  putfixture("LH5.LZH", "FOO.LZH");
  ASSERT_TRUE(convert("FOO.LZH").result.succeeded);
  const std::string made = readfile(board.intake() / "FOO.ZIP");
  const auto members = testsupport::zipmembers(board.intake() / "FOO.ZIP");
  ASSERT_EQ(members.begin()->first, "data.bin")
      << "the first member the pack writes (lhasa lowers its case)";
  writefile(board.intake() / "OLD.TXT", "old member");
  ASSERT_EQ(testsupport::run({"/usr/bin/zip", "-q", "OTHER.ZIP", "OLD.TXT"}, board.intake()).status,
            0);
  const std::string other = readfile(board.intake() / "OTHER.ZIP");
  struct leftover {
    const char* what;
    std::string bytes;
    bool madeafresh;
  };
  const leftover cases[] = {
      {"empty", "", true},
      {"zeros of its length", std::string(made.size(), '\0'), true},
      {"its first bytes", made.substr(0, 100), true},
      {"its first bytes, zeros after", made.substr(0, 100) + std::string(made.size() - 100, '\0'),
       true},
      {"the first bytes of a ZIP of other members", other.substr(0, 60), false},
      {"bytes that are no ZIP", "not a zip, and not empty", false},
  };
  for (const leftover& k : cases) {
    SCOPED_TRACE(k.what);
    writefile(board.intake() / "FOO.ZIP", k.bytes);
    outcome o = convert("FOO.LZH");
    EXPECT_EQ(o.result.succeeded, k.madeafresh) << o.output;
    if (k.madeafresh) {
      EXPECT_EQ(testsupport::zipmembers(board.intake() / "FOO.ZIP"), members);
    } else {
      EXPECT_EQ(o.output,
                "\nConverting LZH to ZIP\nFOO.LZH kept: a ZIP named FOO.ZIP is there already\n");
      EXPECT_EQ(readfile(board.intake() / "FOO.ZIP"), k.bytes);
    }
    EXPECT_EQ(readfile(board.intake() / "FOO.LZH"), readfile(archive("LH5.LZH")));
  }
}

TEST_F(ConvertToZipTest, ASourceReplacedSinceAnEarlierRunsZipIsWhatTheNewZipHolds) {
  // Names and sizes alike, bytes not: the ZIP left by a stopped run must not stand for the new
  // source.
  writefile(board.intake() / "NEWS.TXT", "This week: version one\r\n");
  ASSERT_TRUE(convert("NEWS.TXT").result.succeeded);
  writefile(board.intake() / "NEWS.TXT", "This week: version two\r\n");

  outcome again = convert("NEWS.TXT");

  ASSERT_TRUE(again.result.succeeded) << again.output;
  EXPECT_EQ(testsupport::zipmembers(board.intake() / "NEWS.ZIP"),
            (std::map<std::string, std::string>{{"NEWS.TXT", "This week: version two\r\n"}}));
}

TEST_F(ConvertToZipTest, NoTemporaryFileOfAPackIsLeftInTheIntakeFolder) {
  // What a pkzip killed on the way left beside the new ZIP, from an earlier version of the pack.
  writefile(board.intake() / "TOOL.ZIP.tmp4194305-0", "half an archive");
  putfixture("FOLDERS.ARJ", "TOOL.ARJ");
  outcome o = convert("TOOL.ARJ");
  EXPECT_TRUE(o.result.succeeded) << o.output;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(board.intake()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"TOOL.ARJ", "TOOL.ZIP", "test"}));
}

TEST_F(ConvertToZipTest, AZipWhoseCommentCannotBeSetIsStillTheResultAndALineSaysSo) {
  // The comment file gone: a ZIP as it came and a new one are catalogued unstamped, each with a
  // line in the tool's words where the built-in interpreter heard them, and in ours through an
  // outside one, which printed its own.
  fs::remove(board.commentfile());
  for (bool builtin : {true, false}) {
    SCOPED_TRACE(builtin ? "built in" : "through COMSPEC");
    if (builtin) comspec.reset();
    const std::string why =
        builtin ? "Cannot open \\tarn\\quorvale.asc" : "the comment could not be set";
    putfixture("METHOD1.ARJ", "TOOL.ARJ");
    outcome o = convert("TOOL.ARJ");
    EXPECT_TRUE(o.result.succeeded);
    EXPECT_EQ(o.name, "TOOL.ZIP");
    EXPECT_EQ(testsupport::zipcomment(board.intake() / "TOOL.ZIP"), "");
    EXPECT_EQ(o.result.source, "TOOL.ARJ");
    EXPECT_NE(o.output.find("\nTOOL.ZIP not stamped: " + why + "\n"), std::string::npos)
        << o.output;

    outcome again = convert("TOOL.ZIP");
    EXPECT_TRUE(again.result.succeeded);
    EXPECT_NE(again.output.find("\nTOOL.ZIP not stamped: " + why + "\n"), std::string::npos)
        << again.output;
    fs::remove(board.intake() / "TOOL.ZIP");
    fs::remove(board.intake() / "TOOL.ARJ");
    comspec.emplace("COMSPEC", testsupport::executable("recordshell").string());
  }
}

}  // namespace
