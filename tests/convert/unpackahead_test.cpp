// The unpack ahead on a small board under the built-in interpreter: the next archives to come are
// unpacked beside the scratch folder and taken when their turn comes, holding exactly what their
// listings promise; one that changed since, or that nobody foresaw, is unpacked afresh, and one
// foreseen after others shows that the pass passed those over;
// what the pass will pass over (missing, still being written, damaged, listed twice, too large)
// is never unpacked ahead; a folder left by a stopped run goes, and nothing of its own outlives
// the pass; the disk's room counts what is promised and what is unpacked already.

#include "convert/unpackahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/content.h"
#include "convert/converttozip.h"
#include "convert/repackkinds.h"
#include "convert/zipname.h"
#include "dosshell/runnames.h"
#include "host/diskspace.h"
#include "host/folderentries.h"
#include "host/plainfile.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace {

namespace fs = std::filesystem;
using testsupport::archive;
using testsupport::readfile;
using testsupport::writefile;

// The names a pass would come to, in order.
convert::unpackahead::upcoming names(std::vector<std::string> list) {
  auto at = std::make_shared<std::size_t>(0);
  return [list = std::move(list), at]() -> std::optional<std::string> {
    if (*at == list.size()) return std::nullopt;
    return list[(*at)++];
  };
}

// What the listing of an archive in the intake folder promises.
archive::content promised(const std::string& name) {
  const convert::repackkind* found = convert::repackkindof(convert::cataloguename(name).recognised);
  EXPECT_NE(found, nullptr) << name;
  return archive::contentof(convert::listingof(*found, name));
}

// The file of a name in the intake folder, held as the passes hold it.
host::heldfile hold(const std::string& name) {
  host::result<host::heldfile> held = host::holdplain(name);
  EXPECT_TRUE(held.has_value()) << name;
  return held ? *held : nullptr;
}

// The same, or no file at all (nothing open) where none can be held.
host::heldfile holdor(const std::string& name) {
  host::result<host::heldfile> held = host::holdplain(name);
  return held ? *held : std::make_shared<const host::plainfile>();
}

// What a scratch folder below the intake folder holds, as the conversion compares it.
std::optional<archive::content> holding(const std::string& folder) {
  auto entries = host::entriesbelow(folder);
  if (!entries) return std::nullopt;
  archive::content found;
  for (const auto& e : *entries) {
    if (e.is == host::entrybelow::type::folder)
      found.addfolder(e.path);
    else
      found.addfile(e.path, e.size);
  }
  return found;
}

class UnpackAhead : public ::testing::Test {
 protected:
  void SetUp() override { cwd = std::make_unique<testsupport::workingdirectory>(board.intake()); }

  void put(const std::string& fixture, const std::string& as) {
    fs::copy_file(archive(fixture), board.intake() / as, fs::copy_options::overwrite_existing);
    // One time for every copy: a text's ZIP takes its member's time from it, and two copies
    // made either side of a two-second step would give ZIPs that differ in that alone.
    testsupport::setfiledate(board.intake() / as, 2024, 6, 1);
  }
  // The scratch folder as the conversion leaves it just before its unpack: there, and empty.
  void freshscratch() {
    fs::remove_all(board.intake() / "test");
    fs::create_directory(board.intake() / "test");
  }
  fs::path ahead() const { return board.intake() / std::string(dosshell::aheadfolder); }

  testsupport::board board;
  testsupport::scopedenv dosroot{"DOSROOT", board.root().string()};
  testsupport::scopedenv builtin{"COMSPEC", std::nullopt};
  std::unique_ptr<testsupport::workingdirectory> cwd;
};

// Each pass's unpacks ahead are gone with it.
class UnpackAheadGone : public UnpackAhead {
 protected:
  void TearDown() override { EXPECT_FALSE(fs::exists(fs::symlink_status(ahead()))); }
};

TEST_F(UnpackAheadGone,
       TheNextArchiveOfEachKindIsTakenWhenItsTurnComesHoldingWhatItsListingPromises) {
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS2.LZH", "SECOND.LZH");
  put("PACKED.ARC", "THIRD.ARC");
  put("FOLDERS.ARJ", "FOURTH.ARJ");
  writefile(board.intake() / "PLAIN.ZIP", "not looked at");
  // A ZIP and a missing file between them are passed over, as the pass passes them over.
  convert::unpackahead unpacking(
      names({"FIRST.ARJ", "PLAIN.ZIP", "SECOND.LZH", "GONE.ARJ", "THIRD.ARC", "FOURTH.ARJ"}));
  const std::vector<std::pair<std::string, std::string>> turns{
      {"FIRST.ARJ", "SECOND.LZH"}, {"SECOND.LZH", "THIRD.ARC"}, {"THIRD.ARC", "FOURTH.ARJ"}};
  for (const auto& [converted, next] : turns) {
    SCOPED_TRACE(next);
    unpacking.startafter(converted, 0);
    freshscratch();
    archive::content expected = promised(next);
    EXPECT_EQ(unpacking.unpackedfor(next, *hold(next), expected), convert::unpackedbytes(expected));
    ASSERT_TRUE(unpacking.takeinto(next, *holdor(next)));
    std::optional<archive::content> found = holding("test");
    ASSERT_TRUE(found);
    EXPECT_EQ(archive::compare(expected, *found), archive::comparison::same);
    EXPECT_FALSE(expected.files().empty());
  }
  // The last one has nothing after it, and the folders go with the pass.
  unpacking.startafter("FOURTH.ARJ", 0);
  EXPECT_TRUE(testsupport::entriesbelow(ahead()).empty());
}

TEST_F(UnpackAhead, AConversionOfTheWholeListGivesTheZipsItGivesWithoutIt) {
  const std::vector<std::pair<std::string, std::string>> files{{"METHOD4.ARJ", "A.ARJ"},
                                                               {"LH5.LZH", "B.LZH"},
                                                               {"README.TXT", "C.TXT"},
                                                               {"PACKED.ARC", "D.ARC"},
                                                               {"FOLDERS.ARJ", "E.ARJ"}};
  std::vector<std::string> list;
  for (const auto& [fixture, name] : files) list.push_back(name);
  // The ZIPs themselves, byte for byte: members deflated ahead are deflated as the pack would.
  std::map<std::string, std::string> alone, withahead;
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "with the unpack ahead" : "alone");
    for (const auto& [fixture, name] : files) put(fixture, name);
    convert::unpackahead unpacking(ahead ? names(list) : nullptr);
    for (const auto& [fixture, name] : files) {
      std::string converted = name;
      testing::internal::CaptureStdout();
      convert::conversion result = convert::converttozip(converted, hold(converted), &unpacking);
      std::string said = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(result.succeeded) << said;
      (ahead ? withahead : alone)[converted] = readfile(board.intake() / converted);
      EXPECT_TRUE(testsupport::unziptest(board.intake() / converted));
      EXPECT_TRUE(convert::removesource(result));
      fs::remove(board.intake() / converted);
    }
  }
  EXPECT_EQ(withahead, alone);
  EXPECT_EQ(alone.size(), files.size());
  EXPECT_FALSE(fs::exists(ahead()));
}

TEST_F(UnpackAheadGone, AnArchiveReplacedSinceItsUnpackAheadIsUnpackedAfresh) {
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS.ARJ", "NEXT.ARJ");
  convert::unpackahead unpacking(names({"FIRST.ARJ", "NEXT.ARJ"}));
  unpacking.startafter("FIRST.ARJ", 0);
  // The uploader sends it again, another archive under the same name, while the first is packed.
  put("METHOD4.ARJ", "NEXT.ARJ.new");
  fs::rename(board.intake() / "NEXT.ARJ.new", board.intake() / "NEXT.ARJ");
  freshscratch();
  EXPECT_EQ(unpacking.unpackedfor("NEXT.ARJ", *hold("NEXT.ARJ"), promised("NEXT.ARJ")), 0u);
  EXPECT_FALSE(unpacking.takeinto("NEXT.ARJ", *holdor("NEXT.ARJ")));
  EXPECT_TRUE(testsupport::entriesbelow(board.intake() / "test").empty());
  EXPECT_TRUE(testsupport::entriesbelow(ahead()).empty());

  // The conversion then unpacks the file as it is now.
  std::string name = "NEXT.ARJ";
  testing::internal::CaptureStdout();
  convert::conversion result = convert::converttozip(name, hold(name), &unpacking);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.succeeded);
  std::map<std::string, std::string> expected{
      {"DATA.BIN", testsupport::memberdata("DATA.BIN")},
      {"README.TXT", testsupport::memberdata("README.TXT")}};
  EXPECT_EQ(
      testsupport::zipmembers(board.intake() / "NEXT.ZIP", testsupport::membernames::dosupper),
      expected);
}

TEST_F(UnpackAheadGone, AnArchiveNotForeseenLeavesTheOthersAndOneForeseenLaterDropsThoseBeforeIt) {
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS.ARJ", "NEXT.ARJ");
  put("METHOD4.ARJ", "OTHER.ARJ");
  put("LH5.LZH", "LAST.LZH");
  put("PACKED.ARC", "UNSEEN.ARC");
  convert::unpackahead unpacking(names({"FIRST.ARJ", "NEXT.ARJ", "OTHER.ARJ", "LAST.LZH"}));
  unpacking.startafter("FIRST.ARJ", 0);
  // An archive nobody foresaw gets nothing made ahead, and takes nothing away.
  freshscratch();
  EXPECT_EQ(unpacking.unpackedfor("UNSEEN.ARC", *hold("UNSEEN.ARC"), promised("UNSEEN.ARC")), 0u);
  EXPECT_FALSE(unpacking.takeinto("UNSEEN.ARC", *holdor("UNSEEN.ARC")));
  EXPECT_TRUE(testsupport::entriesbelow(board.intake() / "test").empty());
  // The pass passed NEXT.ARJ over: OTHER.ARJ, unpacked after it, is still taken.
  for (const char* next : {"OTHER.ARJ", "LAST.LZH"}) {
    SCOPED_TRACE(next);
    freshscratch();
    ASSERT_TRUE(unpacking.takeinto(next, *holdor(next)));
    std::optional<archive::content> found = holding("test");
    ASSERT_TRUE(found);
    EXPECT_EQ(archive::compare(promised(next), *found), archive::comparison::same);
    unpacking.startafter(next, 0);
  }
  // What was made for NEXT.ARJ went when the pass showed it had passed it over.
  EXPECT_TRUE(testsupport::entriesbelow(ahead()).empty());
}

TEST_F(UnpackAheadGone, ALinkPutInPlaceOfItsFolderIsNeverTakenNorFollowed) {
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS.ARJ", "NEXT.ARJ");
  convert::unpackahead unpacking(names({"FIRST.ARJ", "NEXT.ARJ"}));
  unpacking.startafter("FIRST.ARJ", 0);
  archive::content expected = promised("NEXT.ARJ");
  ASSERT_EQ(unpacking.unpackedfor("NEXT.ARJ", *hold("NEXT.ARJ"), expected),
            convert::unpackedbytes(expected));
  // Someone with a hand in the intake folder moves the unpack away and leaves a link to it.
  fs::path made;
  for (const auto& e : fs::directory_iterator(ahead())) made = e.path();
  ASSERT_FALSE(made.empty());
  fs::path elsewhere = board.root() / "elsewhere";
  fs::rename(made, elsewhere);
  fs::create_directory_symlink(elsewhere, made);
  freshscratch();
  EXPECT_FALSE(unpacking.takeinto("NEXT.ARJ", *holdor("NEXT.ARJ")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(board.intake() / "test")));
  EXPECT_TRUE(testsupport::entriesbelow(board.intake() / "test").empty());
  EXPECT_TRUE(testsupport::entriesbelow(ahead()).empty());
  std::optional<archive::content> left = holding("../elsewhere");
  ASSERT_TRUE(left);
  EXPECT_EQ(archive::compare(expected, *left), archive::comparison::same);
}

TEST_F(UnpackAhead, WhatThePassWillPassOverIsNeverUnpackedAhead) {
  put("METHOD1.ARJ", "FIRST.ARJ");
  struct passedover {
    const char* what;
    std::function<void()> arrange;
    std::string next;
  };
  int writer = -1;
  const std::vector<passedover> cases{
      {"missing", [] {}, "GONE.ARJ"},
      {"damaged", [&] { put("DAMAGED.ARJ", "BROKEN.ARJ"); }, "BROKEN.ARJ"},
      {"still being written",
       [&] {
         put("METHOD4.ARJ", "BUSY.ARJ");
         writer = ::open((board.intake() / "BUSY.ARJ").c_str(), O_WRONLY | O_APPEND);
       },
       "BUSY.ARJ"},
      {"listed twice", [] {}, "FIRST.ARJ"},
      {"not an archive", [&] { writefile(board.intake() / "NOTES.ZIP", "PK"); }, "NOTES.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    convert::unpackahead unpacking(names({"FIRST.ARJ", c.next}));
    unpacking.startafter("FIRST.ARJ", 0);
    EXPECT_FALSE(fs::exists(ahead()));
    freshscratch();
    EXPECT_FALSE(unpacking.takeinto(c.next, *holdor(c.next)));
    EXPECT_TRUE(testsupport::entriesbelow(board.intake() / "test").empty());
  }
  if (writer >= 0) ::close(writer);
}

TEST_F(UnpackAhead, AnArchiveTooLargeBesideWhatTheConversionBeforeItPromisedIsNotUnpackedAhead) {
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS.ARJ", "NEXT.ARJ");
  host::result<host::diskspace> disk = host::spaceof(".");
  ASSERT_TRUE(disk);
  convert::unpackahead unpacking(names({"FIRST.ARJ", "NEXT.ARJ"}));
  unpacking.startafter("FIRST.ARJ", disk->free);
  EXPECT_FALSE(fs::exists(ahead()));
  freshscratch();
  EXPECT_FALSE(unpacking.takeinto("NEXT.ARJ", *holdor("NEXT.ARJ")));
}

TEST_F(UnpackAhead, TheRoomOnTheDiskCountsWhatIsPromisedAndWhatIsUnpackedAlready) {
  host::result<host::diskspace> disk = host::spaceof(".");
  ASSERT_TRUE(disk);
  std::uint64_t reserve = disk->size / 10;
  ASSERT_GT(disk->free, reserve + 1024 * 1024) << "too little free space here to tell";
  // Files that take a quarter of what is free beyond the reserve: room for them and their ZIP.
  std::uint64_t quarter = (disk->free - reserve) / 4;
  archive::content files;
  files.addfile("DISK.IMG", quarter);
  EXPECT_FALSE(convert::toolarge(files));
  // Beside a conversion that has all the free space still to write, none.
  std::optional<std::string> why = convert::toolarge(files, disk->free);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->rfind("too large to unpack here (", 0), 0u) << *why;
  // Unpacked already, they leave room again.
  EXPECT_FALSE(convert::toolarge(files, disk->free, disk->free));
}

TEST_F(UnpackAhead, AFolderLeftByAStoppedRunGoesAndNothingOfItsOwnOutlivesThePass) {
  fs::create_directories(ahead() / "DOCS");
  writefile(ahead() / "DOCS" / "STALE.TXT", "from a run that was stopped");
  put("METHOD1.ARJ", "FIRST.ARJ");
  put("FOLDERS.ARJ", "NEXT.ARJ");
  {
    convert::unpackahead unpacking(names({"FIRST.ARJ", "NEXT.ARJ"}));
    EXPECT_FALSE(fs::exists(ahead()));
    // Unpacked ahead and never taken: the pass ended first.
    unpacking.startafter("FIRST.ARJ", 0);
  }
  EXPECT_FALSE(fs::exists(ahead()));
  EXPECT_TRUE(fs::exists(board.intake() / "NEXT.ARJ"));

  // A file of the folder's name is nobody's scratch folder: it is never emptied nor used.
  writefile(ahead(), "an operator's file");
  {
    convert::unpackahead unpacking(names({"FIRST.ARJ", "NEXT.ARJ"}));
    unpacking.startafter("FIRST.ARJ", 0);
    freshscratch();
    EXPECT_FALSE(unpacking.takeinto("NEXT.ARJ", *holdor("NEXT.ARJ")));
  }
  EXPECT_EQ(readfile(ahead()), "an operator's file");
}

}  // namespace
