// Files that are not finished are not taken. A listed ZIP and a ticketed ARJ that another
// process still holds open for writing stay as they are, the entry unmarked and the ticket in
// place, with a line naming each, and so does an upload that a file server holds under a write
// lease for a client; once the writer has closed them the next run catalogues them
// whole. A repack's source that changes while it is repacked gives no ZIP to the file base and
// stays whole; one that changes while its ZIP is being catalogued is kept rather than erased.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/intake/tickettestsupport.h"
#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::membernames;
using testsupport::readfile;
using testsupport::writefile;
using testsupport::zipmembers;

std::string ticketfor(const std::string& name) {
  return tickettest::ticketbytes("SDSUTIL", name, "Handy tool");
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::map<std::string, std::string> fixturemembers() {
  return {{"DATA.BIN", readfile(testsupport::fixture("fixtures/convert/DATA.BIN"))},
          {"README.TXT", readfile(testsupport::fixture("fixtures/convert/README.TXT"))}};
}

// A writer in this process, which is another process than the run's: it has written the first
// part of a file and holds it open for more.
class writer {
 public:
  writer(const fs::path& file, const std::string& bytes) : bytes_(bytes) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0) << file;
    put(bytes_.substr(0, bytes_.size() / 3));
  }
  ~writer() { finish(); }
  void finish() {
    if (fd_ < 0) return;
    put(bytes_.substr(bytes_.size() / 3));
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void put(const std::string& part) {
    EXPECT_EQ(::write(fd_, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  }
  std::string bytes_;
  int fd_ = -1;
};

TEST(Unfinished, AFileHeldOpenForWritingIsLeftForALaterRun) {
  board b;
  testsupport::tempdir scratch;
  loadtest::makezip(scratch / "LISTED.ZIP", "LISTED.TXT", std::string(40000, 'L'));
  const std::string zip = readfile(scratch / "LISTED.ZIP");
  const std::string arj = readfile(testsupport::fixture("fixtures/convert/METHOD1.ARJ"));
  const std::string list = "LISTED.ZIP  A listed upload\r\n";
  b.put("FILES.BBS", list);
  b.put("TK0001.TIC", ticketfor("TOOL.ARJ"));
  writer listed(b.intake() / "LISTED.ZIP", zip);
  writer ticketed(b.intake() / "TOOL.ARJ", arj);
  const std::string listedpart = readfile(b.intake() / "LISTED.ZIP");
  const std::string ticketedpart = readfile(b.intake() / "TOOL.ARJ");

  auto first = b.stowit();
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(contains(first.output, "\nLISTED.ZIP is still being written: left for a later run"))
      << first.output;
  EXPECT_TRUE(contains(first.output, "\nTOOL.ARJ is still being written: left for a later run"))
      << first.output;
  EXPECT_FALSE(contains(first.output, "Ticfile not found")) << first.output;
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list) << "the entry is not marked";
  EXPECT_TRUE(fs::exists(b.intake() / "TK0001.TIC"));
  EXPECT_FALSE(fs::exists(b.intake() / "TK0001.BAD"));
  EXPECT_EQ(readfile(b.intake() / "LISTED.ZIP"), listedpart);
  EXPECT_EQ(readfile(b.intake() / "TOOL.ARJ"), ticketedpart);
  EXPECT_EQ(b.commands(), std::vector<std::string>{"echo y | deldir test"})
      << "nothing was stamped or copied";
  EXPECT_EQ(b.filebasedat(), "");
  EXPECT_TRUE(fs::is_empty(b.download()));

  listed.finish();
  ticketed.finish();
  auto second = b.stowit();
  EXPECT_FALSE(contains(second.output, "still being written")) << second.output;
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!" + list.substr(1));
  EXPECT_FALSE(fs::exists(b.intake() / "TK0001.TIC"));
  EXPECT_EQ(zipmembers(b.download() / "LISTED.ZIP"),
            (std::map<std::string, std::string>{{"LISTED.TXT", std::string(40000, 'L')}}));
  EXPECT_EQ(zipmembers(b.download() / "TOOL.ZIP", membernames::dosupper), fixturemembers());
  EXPECT_EQ(b.filebasedat().size(), 2 * 338u);
  EXPECT_EQ(b.checkfilebase().status, 0);
}

TEST(Unfinished, AnUploadUnderAnotherProcesssWriteLeaseIsLeftThenCataloguedWhole) {
  // A file server writing the upload for a client under an oplock holds a write lease on it.
  // When the run's open breaks the lease, the server lets go of it once the client has answered
  // and the client goes on writing: here the second half comes a second and a half later.
  board b;
  const std::string list = "UPLOAD.BIN  An upload still arriving\r\n";
  b.put("FILES.BBS", list);
  testsupport::leasewriter node(b.intake() / "UPLOAD.BIN", 30230, 1500, b.root() / "ready");
  ASSERT_TRUE(node.writing());

  auto first = b.stowit();
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(contains(first.output, "\nUPLOAD.BIN is still being written: left for a later run"))
      << first.output;
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list) << "the entry is not marked";
  EXPECT_EQ(b.filebasedat(), "");
  EXPECT_TRUE(fs::is_empty(b.download()));
  EXPECT_EQ(node.wait(), 0) << "the run never broke the lease";

  auto second = b.stowit();
  EXPECT_FALSE(contains(second.output, "still being written")) << second.output;
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!" + list.substr(1));
  const std::string stored = readfile(b.download() / "UPLOAD.BIN");
  EXPECT_TRUE(stored == std::string(15115, 'a') + std::string(15115, 'b'))
      << stored.size() << " bytes stored";
  EXPECT_EQ(b.filebasedat().size(), 338u);
  EXPECT_EQ(b.checkfilebase().status, 0);
}

// A COMSPEC that carries out each line with dosshell and then, after a line that begins with
// when, appends to TOOL.ARJ as a writer still at work would.
fs::path appendingshell(const board& b, const std::string& when) {
  fs::path shell = b.root() / "appendingshell";
  writefile(shell,
            "#!/bin/sh\n"
            "echo \"$2\" >> \"$STOWIT_COMMANDLOG\"\n" +
                testsupport::executable("dosshell").string() +
                " /c \"$2\"\n"
                "status=$?\n"
                "case \"$2\" in '" +
                when + "'*) printf 'written later' >> '" + (b.intake() / "TOOL.ARJ").string() +
                "' ;; esac\n"
                "exit $status\n");
  fs::permissions(shell, fs::perms::owner_all);
  return shell;
}

enum class pass { filesbbs, ticket };

TEST(Unfinished, ARepackSourceThatChangesIsNeverTrustedOrErased) {
  struct changecase {
    const char* label;
    std::string when;
    bool catalogued;  // the change came only after the ZIP was checked and catalogued
    std::string line;
  };
  const std::vector<changecase> cases = {
      {"duringtheunpack", "arj e", false,
       "\nTOOL.ARJ is still being written: left for a later run"},
      {"duringthestamp", "\\tarn\\zipnote", false,
       "\nTOOL.ARJ is still being written: left for a later run"},
      {"duringthecopy", "copy TOOL.ZIP", true,
       "\nTOOL.ARJ changed while its ZIP was catalogued: kept"},
  };
  const std::string arj = readfile(testsupport::fixture("fixtures/convert/METHOD1.ARJ"));
  const std::string list = "TOOL.ARJ  A tool packed with ARJ\r\n";
  for (pass through : {pass::filesbbs, pass::ticket}) {
    for (const changecase& c : cases) {
      SCOPED_TRACE(std::string(through == pass::filesbbs ? "FILES.BBS " : "ticket ") + c.label);
      board b;
      b.put("TOOL.ARJ", arj);
      if (through == pass::filesbbs) {
        b.put("FILES.BBS", list);
      } else {
        b.put("TK0001.TIC", ticketfor("TOOL.ARJ"));
      }

      auto result = testsupport::run({testsupport::executable("stowit").string()}, b.intake(),
                                     {{"DOSROOT", b.root().string()},
                                      {"COMSPEC", appendingshell(b, c.when).string()},
                                      {"STOWIT_COMMANDLOG", (b.root() / "commands.log").string()}});
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(contains(result.output, c.line)) << result.output;
      // Whatever came, the source is there with every byte its writer gave it.
      EXPECT_EQ(readfile(b.intake() / "TOOL.ARJ"), arj + "written later");
      EXPECT_FALSE(fs::exists(b.intake() / "TOOL.ZIP")) << "a ZIP is left beside its source";
      if (c.catalogued) {
        EXPECT_EQ(b.filebasedat().size(), 338u);
        EXPECT_EQ(zipmembers(b.download() / "TOOL.ZIP", membernames::dosupper), fixturemembers());
        if (through == pass::filesbbs) {
          EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), "!" + list.substr(1));
        } else {
          EXPECT_FALSE(fs::exists(b.intake() / "TK0001.TIC"));
        }
      } else {
        EXPECT_EQ(b.filebasedat(), "") << "a ZIP of an unfinished file was catalogued";
        EXPECT_TRUE(fs::is_empty(b.download()));
        for (const std::string& command : b.commands())
          EXPECT_NE(command.rfind("copy TOOL.ZIP", 0), 0u);
        if (through == pass::filesbbs) {
          EXPECT_EQ(readfile(b.intake() / "FILES.BBS"), list);
        } else {
          EXPECT_TRUE(fs::exists(b.intake() / "TK0001.TIC"));
        }
      }
      EXPECT_EQ(b.checkfilebase().status, 0);
    }
  }
}

}  // namespace
