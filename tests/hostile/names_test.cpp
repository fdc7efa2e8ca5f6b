// Hostile file names, from FILES.BBS and from tickets: traversal, drives, absolute paths, shell
// and DOS metacharacters, wildcards, over-long, above 127 and empty names, DOS devices. Whatever
// the name, nothing outside the board's own folders is moved, changed or copied into the upload
// folder, no command line carries a name that is not a bare DOS name, and files in the intake
// folder that the name does not name stay as they were. A name that is not a bare DOS name gets
// the "@" marker, or its ticket is set aside as .BAD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "intake/dosname.h"
#include "tests/hostile/hostilesupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"

namespace {

using testsupport::board;
using testsupport::readfile;
using testsupport::tempdir;
using testsupport::writefile;
namespace fs = std::filesystem;
using hostiletest::snapshot;

enum class want {
  rejected,    // "@" in FILES.BBS (when the line is an entry at all), the ticket set aside as .BAD
  catalogued,  // a legal DOS name whose file is there: stored and catalogued under that name
};

struct hostilename {
  const char* label;
  std::string
      name;  // "{out}" stands for the name of a folder beside the board, "{outabs}" its path
  want expected;
};

const std::vector<hostilename> hostilenames = {
    {"parent", "..\\BAIT.ZIP", want::rejected},
    {"parentslash", "../BAIT.ZIP", want::rejected},
    {"downandup", "A\\..\\..\\BAIT.ZIP", want::rejected},
    {"downandupslash", "A/../../BAIT.ZIP", want::rejected},
    {"outofboard", "..\\..\\{out}\\BAIT.ZIP", want::rejected},
    {"outofboardentry", "B\\..\\..\\..\\{out}\\BAIT.ZIP", want::rejected},
    {"filebase", "..\\TARN\\FILES\\FILEBASE.DAT", want::rejected},
    {"filebaseentry", "T\\..\\..\\TARN\\FILES\\FILEBASE.DAT", want::rejected},
    {"commentfile", "D:\\TARN\\QUORVALE.ASC", want::rejected},
    {"driveroot", "C:\\BAIT.ZIP", want::rejected},
    {"drivecurrent", "C:BAIT.ZIP", want::rejected},
    {"driveparent", "C:..\\BAIT.ZIP", want::rejected},
    {"root", "\\BAIT.ZIP", want::rejected},
    {"rootfolder", "\\TARN\\BAIT.ZIP", want::rejected},
    {"hostabsolute", "{outabs}/BAIT.ZIP", want::rejected},
    {"sibling", "..\\OTHER\\BAIT.ZIP", want::rejected},
    {"semicolon", "A;B.ZIP", want::rejected},
    {"pipe", "A|B.ZIP", want::rejected},
    {"redirectout", "A>B.ZIP", want::rejected},
    {"redirectin", "A<B.ZIP", want::rejected},
    {"star", "A*.ZIP", want::rejected},
    {"question", "K???.ZIP", want::rejected},
    {"starstar", "*.*", want::rejected},
    {"plus", "A+KEEP.ZIP", want::rejected},
    {"quote", "A\"B.ZIP", want::rejected},
    {"comma", "A,KEEP.ZIP", want::rejected},
    {"equals", "A=B.ZIP", want::rejected},
    {"tab", "A\tB.ZIP", want::rejected},
    {"seconddot", "A..ZIP", want::rejected},
    {"dots", "...", want::rejected},
    {"longbase", "ABCDEFGHI.ZIP", want::rejected},
    {"longextension", "ABCDEFGH.ZIPX", want::rejected},
    {"verylong", std::string(200, 'A') + ".ZIP", want::rejected},
    {"empty", "", want::rejected},
    {"chained", "KEEP.ZIP>NUL&erase", want::rejected},
    // DOS devices, which a DOS open gives instead of a file, whatever the extension.
    {"devicenul", "NUL.ZIP", want::rejected},
    {"devicenullower", "nul.zip", want::rejected},
    {"devicecon", "CON.TXT", want::rejected},
    {"deviceaux", "AUX.ZIP", want::rejected},
    {"deviceprn", "PRN.ARJ", want::rejected},
    {"devicecom1", "COM1.ZIP", want::rejected},
    {"devicelpt9", "LPT9.ZIP", want::rejected},
    {"deviceclock", "CLOCK$.ZIP", want::rejected},
    {"notadevicecom10", "COM10.ZIP", want::catalogued},
    {"notadeviceconsole", "CONSOLE.ZIP", want::catalogued},
    {"dollarparen", "$(ID).ZIP", want::catalogued},
    {"dollarparenentry", "A$(ID).ZIP", want::catalogued},
    {"backquote", "`ID`.ZIP", want::catalogued},
    {"backquoteentry", "A`ID`.ZIP", want::catalogued},
    {"percent", "%PATH%.ZIP", want::catalogued},
    {"percententry", "A%PATH%.ZIP", want::catalogued},
    {"bang", "A!#@.ZIP", want::catalogued},
    {"ampersand", "R&D.ZIP", want::catalogued},
    {"above127", "A\x80\xFF.ZIP", want::catalogued},
    {"above127first", "\xC9T\xC9.ZIP", want::catalogued},
};

enum class pass { filesbbs, ticket };

bool asciiletterordigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

struct hostilecase {
  hostilename name;
  pass through;
};

void PrintTo(const hostilecase& c, std::ostream* out) {
  *out << testing::PrintToString(c.name.name);
}

std::string casename(const testing::TestParamInfo<hostilecase>& info) {
  return std::string(info.param.through == pass::filesbbs ? "filesbbs_" : "ticket_") +
         info.param.name.label;
}

std::vector<hostilecase> allcases() {
  std::vector<hostilecase> cases;
  for (const auto& n : hostilenames) {
    cases.push_back({n, pass::filesbbs});
    cases.push_back({n, pass::ticket});
  }
  return cases;
}

std::string substituted(std::string name, const fs::path& outside) {
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{outabs}", outside.string()},
        std::pair<std::string, std::string>{"{out}", outside.filename().string()}}) {
    for (auto at = name.find(key); at != std::string::npos; at = name.find(key))
      name.replace(at, key.size(), value);
  }
  return name;
}

class Hostile : public testing::TestWithParam<hostilecase> {};

TEST_P(Hostile, NameEscapesNothing) {
  const hostilecase& c = GetParam();
  board b;
  tempdir outside;
  const std::string name = substituted(c.name.name, outside.path());

  // Bait wherever a name could lead: the board's root and folders, a folder beside the intake
  // folder, one beside the board, and an unlisted file in the intake folder itself.
  std::string bait;
  for (const fs::path& dir : {b.root(), b.root() / "tarn", b.root() / "OTHER", outside.path()}) {
    fs::create_directories(dir);
    loadtest::makezip(dir / "BAIT.ZIP", "BAIT.TXT", "bait in " + dir.string());
  }
  bait = readfile(b.root() / "BAIT.ZIP");
  loadtest::makezip(b.intake() / "KEEP.ZIP", "KEEP.TXT", "not listed anywhere");
  writefile(b.intake() / "KEEP.TXT", "not listed anywhere either");
  // The name itself as a file in the intake folder, where the host allows such a name, so that
  // only the name check stands between it and the commands.
  bool literal = !name.empty() && name.find('/') == std::string::npos && name != "." &&
                 name != ".." && name.size() < 255;
  if (literal) loadtest::makezip(b.intake() / name, "HOSTILE.TXT", "arrived under a hostile name");

  const std::string entry = name + "  Hostile upload\r\n";
  if (c.through == pass::filesbbs) {
    writefile(b.intake() / "FILES.BBS", entry);
  } else {
    writefile(b.intake() / "TK000001.TIC", "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile " +
                                               name + "\r\nDesc Hostile upload\r\n");
  }
  const std::vector<std::string> boardfolders = {"intake", "tarn/download", "tarn/files",
                                                 "commands.log"};
  auto aroundbefore = snapshot(b.root(), boardfolders);
  auto outsidebefore = snapshot(outside.path(), {});
  auto intakebefore =
      snapshot(b.intake(), {"FILES.BBS", "TK000001.TIC", literal ? name : std::string("\x01")});
  ASSERT_EQ(aroundbefore.count("BAIT.ZIP"), 1u);

  auto result = b.stowit();
  EXPECT_EQ(result.status, 0);

  EXPECT_EQ(snapshot(b.root(), boardfolders), aroundbefore) << "something around the board changed";
  EXPECT_EQ(snapshot(outside.path(), {}), outsidebefore) << "something beside the board changed";
  EXPECT_EQ(snapshot(b.intake(), {"FILES.BBS", "TK000001.TIC", "TK000001.BAD", "test",
                                  literal ? name : "\x01"}),
            intakebefore)
      << "another file in the intake folder changed";
  for (const auto& item : fs::directory_iterator(b.download())) {
    EXPECT_NE(readfile(item.path()), bait) << "bait was copied to the upload folder";
  }
  loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  EXPECT_THAT(loadtest::filebaseproblems(base), testing::IsEmpty());

  // FILES.BBS takes a line as an entry only when it starts with a letter or digit; any other
  // line, and a piece of a line too long to read whole, is passed over untouched.
  const bool wholeline = entry.size() <= 118;
  const bool ignored =
      c.through == pass::filesbbs && (name.empty() || !asciiletterordigit(name[0]));
  if (c.name.expected == want::rejected || ignored) {
    if (c.name.expected == want::rejected) {
      ASSERT_FALSE(intake::isbaredosname(name))
          << "the table says rejected, but this is a bare DOS name";
    }
    EXPECT_TRUE(base.records.empty()) << base.records.size() << " records written";
    EXPECT_TRUE(fs::is_empty(b.download())) << "something was stored";
    if (!name.empty()) {
      for (const std::string& command : b.commands()) {
        EXPECT_EQ(command.find(name), std::string::npos)
            << "command line carries the name: " << command;
      }
    }
    if (literal) {
      EXPECT_TRUE(fs::exists(b.intake() / name)) << "the file of that name was moved";
    }
    if (c.through == pass::filesbbs) {
      std::string after = readfile(b.intake() / "FILES.BBS");
      if (ignored) {
        EXPECT_EQ(after, entry) << "a line that is no entry was changed";
      } else if (wholeline) {
        EXPECT_EQ(after, "@" + entry.substr(1));
      }
    } else {
      EXPECT_FALSE(fs::exists(b.intake() / "TK000001.TIC")) << "the ticket was left in place";
      EXPECT_TRUE(fs::exists(b.intake() / "TK000001.BAD")) << "the ticket was not set aside";
    }
    return;
  }
  ASSERT_TRUE(intake::isbaredosname(name));
  ASSERT_EQ(base.records.size(), 1u) << result.output;
  EXPECT_EQ(base.records[0].file.str(), name);
  EXPECT_TRUE(loadtest::indexed(base, name));
  EXPECT_EQ(readfile(b.download() / name).substr(0, 2), "PK") << "not the upload, stored";
  EXPECT_FALSE(fs::exists(b.intake() / name));
  if (c.through == pass::filesbbs) {
    EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!" + entry.substr(1));
  } else {
    EXPECT_FALSE(fs::exists(b.intake() / "TK000001.TIC"));
    EXPECT_FALSE(fs::exists(b.intake() / "TK000001.BAD"));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, Hostile, testing::ValuesIn(allcases()), casename);

}  // namespace
