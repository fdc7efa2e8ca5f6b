// A step that fails after a file is catalogued (its erase, a repack's source's removal, its
// ticket's deletion, its marker) is told on the console with the file and the cause, the entry
// or ticket stays for the next run, and the next undisturbed run finishes it: the file erased,
// the entry marked "&", the ticket deleted, never set aside, and no second record. Stood for by
// libfailsync.so failing every unlink of one name, or every write to FILES.BBS; through the
// built-in interpreter and through COMSPEC alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/load/loadboard.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::board;
using testsupport::executable;
using testsupport::readfile;

testsupport::runresult stowit(const board& b, bool comspec, const char* setting = nullptr,
                              const char* value = nullptr) {
  std::map<std::string, std::optional<std::string>> env = loadtest::stowitenv(b.root());
  if (comspec) env["COMSPEC"] = executable("dosshell").string();
  if (setting != nullptr) {
    env["LD_PRELOAD"] = executable("libfailsync.so").string();
    env[setting] = value;
    // A sanitized stowit would refuse a library loaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  }
  return testsupport::run({executable("stowit").string()}, b.intake(), env);
}

struct stepfault {
  const char* what;
  const char* listname;  // FILES.BBS or the ticket
  std::string listed;
  const char* upload;
  const char* setting;  // what libfailsync.so fails
  const char* value;
  std::vector<std::string> lines;  // what the failing run prints
  std::string listedthen;  // the list after the failing run ("" for a ticket kept as it was)
  std::string listedlast;  // after the next run ("" for a ticket deleted)
};

void PrintTo(const stepfault& k, std::ostream* os) { *os << k.what; }

class StepFault : public testing::TestWithParam<std::tuple<stepfault, bool>> {};

TEST_P(StepFault, IsToldAndTheNextRunFinishesTheFile) {
  const auto& [k, comspec] = GetParam();
  board b;
  b.put(k.listname, k.listed);
  if (std::string(k.upload).ends_with(".LZH")) {
    fs::copy_file(testsupport::fixture("fixtures/convert/LH5.LZH"), b.intake() / k.upload);
  } else {
    loadtest::makezip(b.intake() / k.upload, "TOOL.TXT", "a tool\r\n");
  }
  const std::string zipname =
      std::string(k.upload).substr(0, std::string(k.upload).size() - 4) + ".ZIP";

  auto failed = stowit(b, comspec, k.setting, k.value);
  for (const std::string& line : k.lines) {
    EXPECT_NE(failed.output.find(line), std::string::npos) << failed.output;
  }
  EXPECT_EQ(readfile(b.intake() / k.listname), k.listedthen.empty() ? k.listed : k.listedthen);
  EXPECT_EQ(b.filebasedat().size(), 338u);
  EXPECT_TRUE(fs::exists(b.download() / zipname));

  auto next = stowit(b, comspec);
  EXPECT_EQ(b.filebasedat().size(), 338u) << "a second record";
  EXPECT_EQ(b.index(zipname[0]).size(), 26u);
  if (k.listedlast.empty()) {
    EXPECT_FALSE(fs::exists(b.intake() / k.listname)) << next.output;
  } else {
    EXPECT_EQ(readfile(b.intake() / k.listname), k.listedlast) << next.output;
  }
  for (const auto& e : fs::directory_iterator(b.intake())) {
    EXPECT_EQ(e.path().filename(), "FILES.BBS") << "left in the intake folder";
  }
  EXPECT_EQ(next.output.find("Ticfile not found"), std::string::npos) << next.output;
  auto check = b.checkfilebase();
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
}

const std::string ticket = "Area SDSUTIL\r\nO\r\nF\r\nFile TOOL.ZIP\r\nDesc Handy tool\r\n";

INSTANTIATE_TEST_SUITE_P(
    EveryStep, StepFault,
    testing::Combine(
        testing::Values(stepfault{"TheErase",
                                  "FILES.BBS",
                                  "TOOL.ZIP  Handy tool\r\n",
                                  "TOOL.ZIP",
                                  "STOWIT_FAILUNLINK",
                                  "TOOL.ZIP",
                                  {"\nTOOL.ZIP is catalogued but could not be erased ("},
                                  "",
                                  "&OOL.ZIP  Handy tool\r\n"},
                        stepfault{"TheSourceOfARepack",
                                  "FILES.BBS",
                                  "TOOL.LZH  Handy tool\r\n",
                                  "TOOL.LZH",
                                  "STOWIT_FAILUNLINK",
                                  "TOOL.LZH",
                                  {"\nTOOL.LZH could not be removed after its ZIP was catalogued "
                                   "(Input/output error): the next run removes it\n"},
                                  "",
                                  "&OOL.LZH  Handy tool\r\n"},
                        stepfault{
                            "TheTicket",
                            "TK0001.TIC",
                            ticket,
                            "TOOL.ZIP",
                            "STOWIT_FAILUNLINK",
                            "TK0001.TIC",
                            {"\nTK0001.TIC could not be deleted (Input/output error): the next run "
                             "deletes it\n"},
                            "",
                            ""},
                        // The entry after an unwritten marker is still handled in the same run.
                        stepfault{"TheMarker",
                                  "FILES.BBS",
                                  "TOOL.ZIP  Handy tool\r\nGONE.ZIP  Not there\r\n",
                                  "TOOL.ZIP",
                                  "STOWIT_FAILWRITE",
                                  "FILES.BBS",
                                  {"\nFILES.BBS: the mark ! for TOOL.ZIP could not be written "
                                   "(Input/output error)\n",
                                   "\nFILES.BBS: the mark @ for GONE.ZIP could not be written "
                                   "(Input/output error)\n"},
                                  "",
                                  "&OOL.ZIP  Handy tool\r\n@ONE.ZIP  Not there\r\n"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<stepfault, bool>>& info) {
      return std::string(std::get<0>(info.param).what) +
             (std::get<1>(info.param) ? "ThroughComspec" : "BuiltIn");
    });

}  // namespace
