// The shipped units under systemd's own manager, with a journal of the test's own: the service
// runs as the board's user inside its sandbox and catalogues the board, archivers and all; a run
// that leaves a file waiting or does nothing fails the unit (systemctl --failed) through the
// exit status it asks for; the path unit starts a run when a ticket arrives; the template takes
// its folder from its instance and its settings, options included, from /etc/stowit as the
// shipped example writes them; the timer is set for 04:30; and the journal holds every line as
// text (no progress name as binary data) with the priorities of ours.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/intake/filesbbstestsupport.h"
#include "tests/intake/tickettestsupport.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"
#include "tests/system/systemsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;

struct journalentry {
  std::optional<std::string> message;  // nothing when the journal keeps it as binary data
  std::string priority;
};

// The JSON string that starts at text[at] (its opening quote), unescaped.
std::string jsonstring(const std::string& text, std::size_t at) {
  std::string value;
  for (std::size_t i = at + 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      value += text[i] == 'n' ? '\n' : text[i] == 'r' ? '\r' : text[i];
    } else {
      value += text[i];
    }
  }
  return value;
}

std::vector<journalentry> journalof(const fs::path& file) {
  std::vector<journalentry> entries;
  for (const std::string& line : systemtest::linesof(readfile(file))) {
    journalentry entry;
    if (std::size_t at = line.find("\"MESSAGE\":"); at != std::string::npos) {
      at += 10;
      if (line[at] == '"') entry.message = jsonstring(line, at);
    }
    if (std::size_t at = line.find("\"PRIORITY\":\""); at != std::string::npos) {
      entry.priority = jsonstring(line, at + 11);
    }
    entries.push_back(entry);
  }
  return entries;
}

// "Result=success\nExecMainStatus=0\n" and the like, as a map.
std::map<std::string, std::string> propertiesof(const fs::path& file) {
  std::map<std::string, std::string> properties;
  for (const std::string& line : systemtest::linesof(readfile(file))) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return properties;
}

TEST(Systemd, RunsTheShippedUnitsSandboxedAndTellsTheJournalAndSystemctlWhatWentWrong) {
  testsupport::tempdir work;
  board b(work / "board", board::in::fresh);
  b.put("FILES.BBS", "TOOL.ZIP  A tool\r\nGAMES.ARJ  Games\r\n");
  b.put("TOOL.ZIP", filesbbstest::emptyzip());
  fs::copy_file(testsupport::archive("METHOD1.ARJ"), b.intake() / "GAMES.ARJ");
  b.put("TK000001.TIC", tickettest::ticketbytes("SDSUTIL", "NODE.ZIP", "Node tools"));
  b.put("NODE.ZIP", filesbbstest::emptyzip());
  fs::create_directories(work / "waits");
  fs::copy_file(testsupport::archive("DAMAGED.ARJ"), work / "waits" / "BROKEN.ARJ");
  fs::create_directories(work / "arrives");
  writefile(work / "arrives" / "TOOL2.ZIP", filesbbstest::emptyzip());
  writefile(work / "arrives" / "TK000002.TIC",
            tickettest::ticketbytes("FIDONEWS", "TOOL2.ZIP", "Arrived later"));
  board second(work / "board2", board::in::fresh);
  second.put("FILES.BBS", "EXTRA.ZIP  Another board's file\r\n");
  second.put("EXTRA.ZIP", filesbbstest::emptyzip());
  // The shipped example of a template's settings, with an uploader of its own among the options.
  std::string conf = readfile(fs::path(STOWIT_SOURCE_DIR) / "examples" / "board.conf");
  std::size_t options = conf.find("\nSTOWIT_OPTIONS='");
  ASSERT_NE(options, std::string::npos) << conf;
  conf.insert(conf.find("'\n", options + 17), " -sSYSOP");
  ASSERT_NE(conf.find("\nDOSROOT=/srv/bbs2\n"), std::string::npos) << conf;
  writefile(work / "board2.conf", conf);

  auto script = systemtest::runprivately(
      "systemdrun.sh",
      {work.path().string(), std::string(STOWIT_SOURCE_DIR) + "/systemd",
       testsupport::executable("stowit").string(), b.root().string(), second.root().string()},
      work.path());
  if (script.skipped) GTEST_SKIP() << script.reason;
  ASSERT_EQ(script.run.status, 0) << script.run.output << script.run.errors;

  // 1: every file catalogued, the archivers run inside the sandbox.
  EXPECT_EQ(propertiesof(work / "1.result"),
            (std::map<std::string, std::string>{{"Result", "success"}, {"ExecMainStatus", "0"}}));
  for (const char* name : {"TOOL.ZIP", "GAMES.ZIP", "NODE.ZIP"}) {
    EXPECT_TRUE(fs::exists(b.download() / name)) << name;
  }
  // 2: a file that waits fails the unit with 1; 3: a run that does nothing, with 2.
  EXPECT_EQ(propertiesof(work / "2.result")["ExecMainStatus"], "1");
  EXPECT_NE(readfile(work / "2.failed").find("stowit.service"), std::string::npos);
  EXPECT_EQ(propertiesof(work / "3.result")["ExecMainStatus"], "2");
  EXPECT_NE(readfile(work / "3.failed").find("stowit.service"), std::string::npos);
  // 4: the ticket that arrived started a run that catalogued its file.
  EXPECT_EQ(propertiesof(work / "4.result")["ExecMainStatus"], "0");
  EXPECT_TRUE(fs::exists(b.download() / "TOOL2.ZIP"));
  EXPECT_FALSE(fs::exists(b.intake() / "TK000002.TIC"));
  EXPECT_EQ(readfile(b.intake() / "FILES.BBS"),
            "!OOL.ZIP  A tool\r\n!AMES.ARJ  Games\r\n@ROKEN.ARJ  A broken archive\r\n");
  EXPECT_EQ(b.filebasedat().size(), 4 * 338u);
  EXPECT_EQ(b.checkfilebase().status, 0);
  // 5: the template's instance works in its own intake folder, with its options.
  EXPECT_EQ(propertiesof(work / "5.result")["ExecMainStatus"], "0");
  EXPECT_TRUE(fs::exists(second.download() / "EXTRA.ZIP"));
  std::string record = second.filebasedat();
  ASSERT_EQ(record.size(), 338u);
  EXPECT_EQ(std::string(record.c_str() + 17), "SYSOP");
  // The timer's next start is at 04:30.
  EXPECT_NE(readfile(work / "timer").find("04:30:00"), std::string::npos)
      << readfile(work / "timer");
  // The sandbox: the board's folders writable, the rest of the system not, temporary folders of
  // the service's own; run as bbs.
  EXPECT_EQ(systemtest::linesof(readfile(work / "probe")),
            (std::vector<std::string>{
                "/srv/bbs writable", "/srv/bbs/intake writable", "/etc refused", "/usr/bin refused",
                "/var/lib refused", "/root refused", "/home refused", "/srv refused",
                "/tmp private", "/var/tmp private", "/dev/shm private", "bbs"}));
  for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm"}) {
    EXPECT_FALSE(fs::exists(fs::path(folder) / ".stowit-probe")) << folder << " is the machine's";
  }

  // The journal: every line text, the progress names lines of their own, ours with priorities.
  std::vector<journalentry> journal = journalof(work / "journal.json");
  ASSERT_FALSE(journal.empty());
  std::map<std::string, std::string> priorities;
  for (const journalentry& entry : journal) {
    ASSERT_TRUE(entry.message.has_value()) << "a line kept as binary data";
    priorities[*entry.message] = entry.priority;
  }
  const std::map<std::string, std::string> expected = {
      {"TOOL.ZIP", "6"},
      {"GAMES.ARJ", "6"},
      {"Converting ARJ to ZIP", "6"},
      {"Processing TIC TK000001.TIC", "6"},
      {"BROKEN.ARJ kept: damaged", "4"},
      {"Open failure on filebase", "6"},
      {"Tried /srv/bbs/tarn/files/FILEBASE.DAT: No such file or directory (DOSROOT=/srv/bbs, "
       "-f\\TARN\\FILES\\)",
       "3"},
      {"Processing TIC TK000002.TIC", "6"},
      {"EXTRA.ZIP", "6"},
  };
  for (const auto& [message, priority] : expected) {
    EXPECT_EQ(priorities[message], priority) << message;
  }
  if (HasFailure()) {
    for (const journalentry& entry : journal) {
      std::cout << "journal: <" << entry.priority << "> " << entry.message.value_or("[binary]")
                << "\n";
    }
  }
}

}  // namespace
