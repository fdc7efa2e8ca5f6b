// A listed or ticketed name that gives one of the run's own files, under its own name, another
// spelling, a link or a second name, counts as not there: "@" in FILES.BBS, or the ticket set
// aside as .BAD with "Ticfile not found". The file itself is neither copied nor erased, the file
// base gets no record, and the next run still opens it. An upload that has a second name or is
// a link is never taken either: it waits, its entry unmarked or its ticket kept, with a line.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/dospath.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;

std::string ticketfor(const std::string& name) {
  return tickettest::ticketbytes("SDSUTIL", name, "Not an upload");
}

struct owncase {
  const char* label;
  std::vector<std::string> args;
  std::string name;                             // as listed or ticketed
  std::function<fs::path(const board&)> setup;  // makes the file; returns the run's file it names
};

// With -f\ the file base is in the intake folder beside the uploads.
void filebasehere(const board& b) {
  fs::rename(b.files() / "FILEBASE.DAT", b.intake() / "FILEBASE.DAT");
}

const std::string someentry(26, 'E');

const std::vector<owncase> owncases = {
    {"filebasedat",
     {"-f\\"},
     "FILEBASE.DAT",
     [](const board& b) {
       filebasehere(b);
       return b.intake() / "FILEBASE.DAT";
     }},
    {"filebasedatlowercase",
     {"-f\\"},
     "filebase.dat",
     [](const board& b) {
       filebasehere(b);
       return b.intake() / "FILEBASE.DAT";
     }},
    {"indexfile",
     {"-f\\"},
     "FILEBASE.X",
     [](const board& b) {
       filebasehere(b);
       writefile(b.intake() / "FILEBASE.X", someentry);
       return b.intake() / "FILEBASE.X";
     }},
    {"filesbbs", {}, "FILES.BBS", [](const board& b) { return b.intake() / "FILES.BBS"; }},
    {"commentthroughalink",
     {},
     "NOTE.ZIP",
     [](const board& b) {
       fs::create_symlink("../tarn/quorvale.asc", b.intake() / "NOTE.ZIP");
       return b.commentfile();
     }},
    {"commentsecondname",
     {},
     "NOTE.TXT",
     [](const board& b) {
       fs::create_hard_link(b.commentfile(), b.intake() / "NOTE.TXT");
       return b.commentfile();
     }},
    {"setasideticket",
     {},
     "TK0009.BAD",
     [](const board& b) {
       writefile(b.intake() / "TK0009.BAD", ticketfor("LOST.ZIP"));
       return b.intake() / "TK0009.BAD";
     }},
    {"ticketthroughalink",
     {},
     "T.ZIP",
     [](const board& b) {
       writefile(b.intake() / "TK0009.BAD", ticketfor("LOST.ZIP"));
       fs::create_symlink("TK0009.BAD", b.intake() / "T.ZIP");
       return b.intake() / "TK0009.BAD";
     }},
    {"filebasethroughalink",
     {},
     "BASE.ZIP",
     [](const board& b) {
       fs::create_symlink("../tarn/files/FILEBASE.DAT", b.intake() / "BASE.ZIP");
       return b.files() / "FILEBASE.DAT";
     }},
    {"filebasesecondname",
     {},
     "BASE.EXE",
     [](const board& b) {
       fs::create_hard_link(b.files() / "FILEBASE.DAT", b.intake() / "BASE.EXE");
       return b.files() / "FILEBASE.DAT";
     }},
    {"indexsecondname",
     {},
     "IDX.ZIP",
     [](const board& b) {
       writefile(b.files() / "FILEBASE.Q", someentry);
       fs::create_hard_link(b.files() / "FILEBASE.Q", b.intake() / "IDX.ZIP");
       return b.files() / "FILEBASE.Q";
     }},
};

enum class pass { filesbbs, ticket };

void listorticket(const board& b, pass through, const std::string& name) {
  if (through == pass::filesbbs) {
    writefile(b.intake() / "FILES.BBS", name + "  Not an upload\r\n");
  } else {
    // A list is open in the ticket pass too.
    writefile(b.intake() / "FILES.BBS", "  nothing listed\r\n");
    writefile(b.intake() / "TK0001.TIC", ticketfor(name));
  }
}

TEST(OwnFiles, CountAsNotThereInBothPasses) {
  for (pass through : {pass::filesbbs, pass::ticket}) {
    for (const owncase& c : owncases) {
      SCOPED_TRACE(std::string(through == pass::filesbbs ? "FILES.BBS " : "ticket ") + c.label);
      board b;
      listorticket(b, through, c.name);
      const fs::path own = c.setup(b);
      const std::string before = readfile(own);
      const std::string listbefore = readfile(b.intake() / "FILES.BBS");
      const fs::path dat =
          c.args.empty() ? b.files() / "FILEBASE.DAT" : b.intake() / "FILEBASE.DAT";
      const std::string datbefore = readfile(dat);

      auto result = b.stowit(c.args);
      EXPECT_EQ(result.status, 0);
      if (through == pass::filesbbs) {
        EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "@" + listbefore.substr(1));
      } else {
        EXPECT_NE(result.output.find("\nTicfile not found: " + c.name), std::string::npos)
            << result.output;
        EXPECT_FALSE(fs::exists(b.intake() / "TK0001.TIC"));
        EXPECT_TRUE(fs::exists(b.intake() / "TK0001.BAD"));
        EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), listbefore);
      }
      // The list itself gets its marker, as checked above.
      if (own != b.intake() / "FILES.BBS") {
        EXPECT_EQ(readfile(own), before) << "the run's own file changed";
      }
      EXPECT_EQ(readfile(dat), datbefore) << "something was catalogued";
      EXPECT_TRUE(fs::is_empty(b.download())) << "something was stored";
      EXPECT_TRUE(fs::exists(fs::symlink_status(b.intake() / host::dosupper(c.name))))
          << "the name was erased";
      for (const std::string& command : b.commands()) {
        EXPECT_EQ(command.find("copy " + c.name), std::string::npos) << command;
        EXPECT_EQ(command.find("erase " + c.name), std::string::npos) << command;
      }
      // The file base is still there to open.
      auto again = b.stowit(c.args);
      EXPECT_EQ(again.output.find("Open failure on filebase"), std::string::npos) << again.output;
    }
  }
}

TEST(OwnFiles, AnUploadWithASecondNameOrThroughALinkWaitsWithALine) {
  for (pass through : {pass::filesbbs, pass::ticket}) {
    SCOPED_TRACE(through == pass::filesbbs ? "FILES.BBS" : "ticket");
    board b;
    fs::create_directories(b.root() / "elsewhere");
    loadtest::makezip(b.root() / "elsewhere" / "UP.ZIP", "UP.TXT", "an upload kept elsewhere too");
    fs::create_hard_link(b.root() / "elsewhere" / "UP.ZIP", b.intake() / "UP.ZIP");
    loadtest::makezip(b.root() / "elsewhere" / "LINKED.ZIP", "L.TXT",
                      "an upload reached by a link");
    fs::create_symlink("../elsewhere/LINKED.ZIP", b.intake() / "LINKED.ZIP");
    const std::string up = readfile(b.root() / "elsewhere" / "UP.ZIP");
    const std::string linked = readfile(b.root() / "elsewhere" / "LINKED.ZIP");
    const std::string list = "UP.ZIP  Second name\r\nLINKED.ZIP  Through a link\r\n";
    if (through == pass::filesbbs) {
      writefile(b.intake() / "FILES.BBS", list);
    } else {
      writefile(b.intake() / "TK0001.TIC", ticketfor("UP.ZIP"));
      writefile(b.intake() / "TK0002.TIC", ticketfor("LINKED.ZIP"));
    }
    for (bool builtin : {true, false}) {
      SCOPED_TRACE(builtin ? "built in" : "through COMSPEC");
      auto result = b.stowit({}, !builtin);
      EXPECT_EQ(result.status, 0);
      EXPECT_NE(result.output.find("\nUP.ZIP has more than one name: left as it is\n"),
                std::string::npos)
          << result.output;
      EXPECT_NE(result.output.find("\nLINKED.ZIP is a link: left as it is\n"), std::string::npos)
          << result.output;
      EXPECT_EQ(b.filebasedat(), "") << "something was catalogued";
      EXPECT_TRUE(fs::is_empty(b.download())) << "something was stored";
      // Both wait as they were, and what they lead to is as it was: not stamped.
      EXPECT_TRUE(fs::exists(b.intake() / "UP.ZIP"));
      EXPECT_TRUE(fs::is_symlink(b.intake() / "LINKED.ZIP"));
      EXPECT_EQ(readfile(b.root() / "elsewhere" / "UP.ZIP"), up);
      EXPECT_EQ(readfile(b.root() / "elsewhere" / "LINKED.ZIP"), linked);
      if (through == pass::filesbbs) {
        EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list) << "an entry was marked";
      } else {
        EXPECT_TRUE(fs::exists(b.intake() / "TK0001.TIC"));
        EXPECT_TRUE(fs::exists(b.intake() / "TK0002.TIC"));
      }
    }
  }
}

}  // namespace
