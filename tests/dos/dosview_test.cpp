// The board's side of a run: DOS programs of our own, run under DOSBox with the board's folder
// as drive C:, read what stowit wrote through DOS calls alone. Every record fbcat lists is seen
// from DOS with the same name, size and date, its file opens at its filelocation with the
// recorded length and its index file names it; mixed-case ticketed names and lower-case host
// folders and index files are found through DOSBox's case-insensitive drive; FILES.BBS shows
// its markers. The DOS programs themselves are shown to report what is wrong with a broken
// file base and an odd FILES.BBS, so that their "same" and "yes" mean something.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/intake/filesbbstestsupport.h"
#include "tests/support/board.h"

namespace {

using dostest::doslines;
using dostest::dossession;
using dostest::words;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;
namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// CATVIEW's report in its three parts: record lines, index file lines, and the totals.
struct catreport {
  std::vector<std::string> records;
  std::vector<std::string> indexes;
  std::string totals;
};

catreport splitcatview(const std::vector<std::string>& lines) {
  catreport r;
  std::size_t i = 0;
  if (i < lines.size() && lines[i].find("Name") != std::string::npos) ++i;
  for (; i < lines.size() && !lines[i].empty(); ++i) r.records.push_back(lines[i]);
  if (++i < lines.size() && lines[i].rfind("Index file", 0) == 0) ++i;
  for (; i < lines.size() && !lines[i].empty(); ++i) r.indexes.push_back(lines[i]);
  if (++i < lines.size()) r.totals = lines[i];
  return r;
}

// A board filled by two runs through both passes. The first catalogues OLDIE.ZIP; the second
// takes a text file to repack, a second upload of OLDIE.ZIP, a file that never came and one
// without a description from FILES.BBS, and two tickets whose names keep their mixed case:
// Tool.ZIP in area SDSUTIL, and kitBag.ZIP, whose index file is FILEBASE.k on the host.
class DosView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared = new board;
    const board& b = *shared;
    b.put("OLDIE.ZIP", filesbbstest::emptyzip());
    b.put("FILES.BBS", "OLDIE.ZIP     An old favourite\r\n");
    firstrun = new testsupport::runresult(b.stowit({}, false));

    b.put("OLDIE.ZIP", filesbbstest::emptyzip());
    b.put("NOTES.TXT", "Notes for callers.\r\n");
    b.put("WAIT.ZIP", filesbbstest::emptyzip());
    writefile(b.intake() / "FILES.BBS", readfile(b.intake() / "FILES.BBS") +
                                            "NOTES.TXT     Notes for callers\r\n"
                                            "              in plain text\r\n"
                                            "GONE.ZIP      Announced, but never arrived\r\n"
                                            "OLDIE.ZIP     An old favourite, again\r\n"
                                            "WAIT.ZIP\r\n");
    b.put("Tool.ZIP", filesbbstest::emptyzip());
    b.put("kitBag.ZIP", filesbbstest::emptyzip());
    b.put("TK000001.TIC",
          "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile Tool.ZIP\r\nDesc A tool\r\n");
    b.put("TK000002.TIC",
          "Area FIDONEWS\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile kitBag.ZIP\r\nDesc A kit\r\n");
    secondrun = new testsupport::runresult(b.stowit({}, false));
  }
  static void TearDownTestSuite() {
    delete secondrun;
    delete firstrun;
    delete shared;
  }

  void SetUp() override {
    ASSERT_EQ(firstrun->status, 0) << firstrun->output << firstrun->errors;
    ASSERT_EQ(secondrun->status, 0) << secondrun->output << secondrun->errors;
  }

  const board& b() const { return *shared; }

  static board* shared;
  static testsupport::runresult* firstrun;
  static testsupport::runresult* secondrun;
};

board* DosView::shared = nullptr;
testsupport::runresult* DosView::firstrun = nullptr;
testsupport::runresult* DosView::secondrun = nullptr;

TEST_F(DosView, EveryRecordIsSeenFromDosWithItsFileAndIndexEntry) {
  // What the DOS side is asked to find: lower-case folders, a mixed-case stored file and a
  // lower-case index file on the host.
  ASSERT_TRUE(fs::is_regular_file(b().download() / "Tool.ZIP"));
  ASSERT_TRUE(fs::is_regular_file(b().download() / "kitBag.ZIP"));
  ASSERT_TRUE(fs::is_regular_file(b().files() / "FILEBASE.k"));

  dossession dos(b().root());
  auto ran = dos.run({"D:\\CATVIEW.COM \\TARN\\FILES > E:\\CATVIEW.TXT"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  auto report = dos.report("CATVIEW.TXT");
  auto parts = splitcatview(report);
  SCOPED_TRACE("CATVIEW said:\n" + joined(report));

  auto fbcat = testsupport::run({testsupport::executable("fbcat").string(), b().files().string()},
                                b().root());
  ASSERT_EQ(fbcat.status, 0) << fbcat.errors;
  auto listed = doslines(fbcat.output);
  ASSERT_FALSE(listed.empty());
  listed.erase(listed.begin());  // the heading

  ASSERT_EQ(parts.records.size(), listed.size());
  std::set<std::string> names;
  for (std::size_t n = 0; n < listed.size(); ++n) {
    auto host = words(listed[n]);
    auto dos = words(parts.records[n]);
    ASSERT_GE(host.size(), 4u) << listed[n];
    ASSERT_EQ(dos.size(), 7u) << parts.records[n];
    // No, name, size and date as fbcat lists them.
    EXPECT_EQ(std::vector<std::string>(dos.begin(), dos.begin() + 4),
              std::vector<std::string>(host.begin(), host.begin() + 4));
    EXPECT_EQ(dos[4], "same") << "the stored file opens with the recorded length: "
                              << parts.records[n];
    EXPECT_EQ(dos[5], "yes") << "FILEBASE." << dos[1].front()
                             << " names the record: " << parts.records[n];
    EXPECT_EQ(dos[6], "\\TARN\\DOWNLOAD\\" + dos[1]);
    names.insert(dos[1]);
  }
  EXPECT_EQ(names, (std::set<std::string>{"OLDIE.ZIP", "NOTES.ZIP", "Tool.ZIP", "kitBag.ZIP"}));

  // The index files DOS finds are those on the host, each with its number of entries, every one
  // of which names a record that holds its name (DOS shows the names in capitals).
  std::set<std::string> expected;
  for (const auto& e : fs::directory_iterator(b().files())) {
    std::string name = e.path().filename().string();
    if (name.size() != 10 || upper(name) == "FILEBASE.DAT") continue;
    auto entries = static_cast<std::uintmax_t>(fs::file_size(e.path()) / 26);
    char line[64];
    std::snprintf(line, sizeof line, "%-12s  %7ju  %8ju", upper(name).c_str(), entries, entries);
    expected.insert(line);
  }
  EXPECT_EQ(std::set<std::string>(parts.indexes.begin(), parts.indexes.end()), expected);

  // The totals agree with fbcat --check, which finds the file base sound.
  auto check = b().checkfilebase();
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "ok: " + parts.totals + "\n");
}

TEST_F(DosView, FilesBbsShowsItsMarkersFromDos) {
  dossession dos(b().root());
  auto ran = dos.run({"D:\\LISTVIEW.COM C:\\INTAKE\\FILES.BBS > E:\\LISTVIEW.TXT"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(joined(dos.report("LISTVIEW.TXT")),
            "catalogued     !LDIE.ZIP     An old favourite\n"
            "catalogued     !OTES.TXT     Notes for callers\n"
            "continued                    in plain text\n"
            "missing        @ONE.ZIP      Announced, but never arrived\n"
            "already there  &LDIE.ZIP     An old favourite, again\n"
            "waiting        WAIT.ZIP\n"
            "\n"
            "6 lines: 2 catalogued, 1 already there, 1 missing, 1 waiting, 1 continued, 0 blank; "
            "0 without CR LF\n");
}

// A file base built by hand with one fault per record, torn tails, and a lower-case stored file
// on the host: the DOS view names each fault.
TEST(DosViewFaults, ReportsEachRecordWhoseFileOrIndexEntryIsWrong) {
  board b;
  const auto date = filesbbstest::dateof(2024, 7, 15);
  auto record = [&](const std::string& name, std::uint32_t size) {
    return filesbbstest::recordbytes(
        {name, size, "CDB", "\\TARN\\DOWNLOAD\\" + name, date, "UPLD", {}});
  };
  auto entry = [&](const std::string& name, int n) {
    return filesbbstest::entrybytes(name, "UPLD", n, date.binary);
  };
  writefile(b.files() / "FILEBASE.DAT", record("GOOD.ZIP", 5) + record("SHORT.ZIP", 9) +
                                            record("GONE.ZIP", 3) + record("STRAY.ZIP", 6) +
                                            record("Mixed.ZIP", 2) + "torn!");
  writefile(b.files() / "FILEBASE.G", entry("GOOD.ZIP", 0) + entry("GONE.ZIP", 2));
  writefile(b.files() / "FILEBASE.S", entry("SHORT.ZIP", 1) + entry("STRAY.ZIP", 7) + "abc");
  writefile(b.files() / "FILEBASE.M", entry("MIXED.ZIP", 4));  // the name's case differs
  writefile(b.files() / "FILEBASE", entry("GOOD.ZIP", 0));     // no index: one character short
  writefile(b.download() / "GOOD.ZIP", "12345");
  writefile(b.download() / "SHORT.ZIP", "1234");
  writefile(b.download() / "STRAY.ZIP", "123456");
  writefile(b.download() / "mixed.zip", "12");

  dossession dos(b.root());
  auto ran = dos.run({"D:\\CATVIEW.COM C:\\TARN\\FILES\\ > E:\\CATVIEW.TXT",
                      "D:\\CATVIEW.COM \\TARN\\NONE > E:\\NONE.TXT"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  auto parts = splitcatview(dos.report("CATVIEW.TXT"));
  EXPECT_EQ(
      joined(parts.records),
      "     0  GOOD.ZIP               5  07/15/24  same     yes      \\TARN\\DOWNLOAD\\GOOD.ZIP\n"
      "     1  SHORT.ZIP              9  07/15/24  differs  yes      \\TARN\\DOWNLOAD\\SHORT.ZIP\n"
      "     2  GONE.ZIP               3  07/15/24  no file  yes      \\TARN\\DOWNLOAD\\GONE.ZIP\n"
      "     3  STRAY.ZIP              6  07/15/24  same     no       \\TARN\\DOWNLOAD\\STRAY.ZIP\n"
      "     4  Mixed.ZIP              2  07/15/24  same     no       \\TARN\\DOWNLOAD\\Mixed.ZIP\n"
      "(FILEBASE.DAT ends in a torn record of 5 bytes)\n");
  // The order of a DOS directory search is the drive's own; the set is what counts.
  EXPECT_EQ(std::set<std::string>(parts.indexes.begin(), parts.indexes.end()),
            (std::set<std::string>{
                "FILEBASE.G          2         2",
                "FILEBASE.M          1         0",  // MIXED.ZIP, but record 4 holds Mixed.ZIP
                "FILEBASE.S          2         1  (and a torn entry of 3 bytes)"}));  // no record 7
  EXPECT_EQ(parts.totals, "5 records, 5 index entries in 3 index files");
  EXPECT_EQ(joined(dos.report("NONE.TXT")),
            "cannot open \\TARN\\NONE\\FILEBASE.DAT: CF=1 AX=0003\n");
}

// Every kind of line, and the ends of a DOS text: a bare LF, a last line without a line end, and
// a Ctrl-Z after which nothing counts.
TEST(DosViewFaults, ListViewNamesEachKindOfLineAndTheLineEnds) {
  board b;
  b.put("FILES.BBS",
        "!DONE.ZIP  Catalogued\r\n"
        "&SAME.ZIP  Already there\r\n"
        "@LOST.ZIP  Missing\r\n"
        "\tTab, a further line\r\n"
        "\r\n"
        "NEXT.ZIP   Bare LF\n"
        "LAST.ZIP   No line end\x1a"
        "AFTER.ZIP  After the Ctrl-Z\r\n");
  dossession dos(b.root());
  auto ran = dos.run({"CD \\INTAKE", "D:\\LISTVIEW.COM > E:\\LISTVIEW.TXT"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(joined(dos.report("LISTVIEW.TXT")),
            "catalogued     !DONE.ZIP  Catalogued\n"
            "already there  &SAME.ZIP  Already there\n"
            "missing        @LOST.ZIP  Missing\n"
            "continued      \tTab, a further line\n"
            "blank          \n"
            "waiting        NEXT.ZIP   Bare LF\n"
            "waiting        LAST.ZIP   No line end\n"
            "\n"
            "7 lines: 1 catalogued, 1 already there, 1 missing, 2 waiting, 1 continued, 1 blank; "
            "2 without CR LF\n");
}

}  // namespace
