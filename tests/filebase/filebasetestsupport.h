#pragma once
// Helpers for the file base tests: a board with DOSROOT at its root and the intake folder as the
// working directory, files with a chosen DOS date, and reading and writing records by hand.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "filebase/filebase.h"
#include "tests/support/board.h"
#include "tests/support/testsupport.h"

namespace fbtest {

class boardfixture : public ::testing::Test {
 protected:
  boardfixture() {
    setenv("DOSROOT", board.root().c_str(), 1);
    unsetenv("COMSPEC");
    unsetenv("DOSDRIVE_C");
  }

  // A file in the intake folder, dated at noon local time.
  void put(const std::string& name, const std::string& bytes, int year, int month, int day) {
    board.put(name, bytes);
    testsupport::setfiledate(board.intake() / name, year, month, day);
  }

  std::optional<filebase::catalogue> opencatalogue() {
    auto c = filebase::catalogue::open("\\TARN\\FILES\\", "\\TARN\\DOWNLOAD");
    EXPECT_TRUE(c.has_value());
    if (!c) return std::nullopt;
    return std::move(*c);
  }

  testsupport::board board;
  testsupport::workingdirectory cwd{board.intake()};
};

// Notes a file, finds its name new to its index and appends it, as the passes do.
inline filebase::appendresult appendnew(filebase::catalogue& c, const std::string& name,
                                        std::string_view tag, std::string_view uploader,
                                        const filebase::descriplines& lines) {
  filebase::notedfile noted = c.notefilefacts(name);
  EXPECT_TRUE(noted) << name;
  filebase::indexlookup lookup = c.findindexentry(name);
  EXPECT_FALSE(lookup.found()) << name;
  return c.appendfile(noted, std::move(lookup), tag, uploader, lines);
}

inline filebase::fileindexrecord entry(const std::string& name, const std::string& id = "UPLD",
                                       std::int32_t record = 0, std::int32_t binarydate = 999999) {
  filebase::fileindexrecord e;
  e.file.set(name);
  e.id.set(id);
  e.record = record;
  e.binarydate = binarydate;
  return e;
}

inline std::string entrybytes(const filebase::fileindexrecord& e) {
  auto b = filebase::encode(e);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::string recordbytes(const std::string& name, const std::string& id) {
  filebase::filerecord r;
  r.file.set(name);
  r.id.set(id);
  auto b = filebase::encode(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline filebase::fileindexrecord decodeentry(const std::string& bytes) {
  filebase::fileindexrecordbytes b{};
  for (std::size_t i = 0; i < b.size() && i < bytes.size(); ++i)
    b[i] = static_cast<std::byte>(bytes[i]);
  return filebase::decodefileindexrecord(b);
}

inline filebase::filerecord decoderecord(const std::string& bytes) {
  filebase::filerecordbytes b{};
  for (std::size_t i = 0; i < b.size() && i < bytes.size(); ++i)
    b[i] = static_cast<std::byte>(bytes[i]);
  return filebase::decodefilerecord(b);
}

// Whole entries only; a torn tail fails the test.
inline std::vector<filebase::fileindexrecord> readentries(const std::filesystem::path& file) {
  std::string bytes = testsupport::readfile(file);
  EXPECT_EQ(bytes.size() % filebase::fileindexrecordsize, 0u) << file;
  std::vector<filebase::fileindexrecord> list;
  for (std::size_t at = 0; at + filebase::fileindexrecordsize <= bytes.size();
       at += filebase::fileindexrecordsize)
    list.push_back(decodeentry(bytes.substr(at, filebase::fileindexrecordsize)));
  return list;
}

inline std::vector<filebase::filerecord> readrecords(const std::filesystem::path& file) {
  std::string bytes = testsupport::readfile(file);
  EXPECT_EQ(bytes.size() % filebase::filerecordsize, 0u) << file;
  std::vector<filebase::filerecord> list;
  for (std::size_t at = 0; at + filebase::filerecordsize <= bytes.size();
       at += filebase::filerecordsize)
    list.push_back(decoderecord(bytes.substr(at, filebase::filerecordsize)));
  return list;
}

inline void writeentries(const std::filesystem::path& file,
                         const std::vector<filebase::fileindexrecord>& list) {
  std::string bytes;
  for (const auto& e : list) bytes += entrybytes(e);
  testsupport::writefile(file, bytes);
}

inline void appendbytes(const std::filesystem::path& file, const std::string& bytes) {
  testsupport::writefile(file, testsupport::readfile(file) + bytes);
}

// Makes a file or folder read-only for a scope: by its permissions, or for root, whom they do
// not stop, by a read-only bind mount over it. made() is false where neither can be done.
class readonlyplace {
 public:
  explicit readonlyplace(const std::filesystem::path& at) : at_(at) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      previous_ = fs::status(at).permissions();
      fs::permissions(at, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      made_ = true;
      return;
    }
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    made_ = ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~readonlyplace() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    if (previous_) std::filesystem::permissions(at_, *previous_);
  }
  readonlyplace(const readonlyplace&) = delete;
  readonlyplace& operator=(const readonlyplace&) = delete;
  bool made() const { return made_; }

 private:
  std::filesystem::path at_;
  std::optional<std::filesystem::perms> previous_;
  bool mounted_ = false;
  bool made_ = false;
};

// For root, a writable file bound over one inside a read-only place (permissions leave a
// writable file in a read-only folder writable by themselves); from holds what it shows.
class writablefile {
 public:
  writablefile(const std::filesystem::path& from, const std::filesystem::path& at) : at_(at) {
    if (::geteuid() != 0) {
      made_ = true;
      return;
    }
    mounted_ = made_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~writablefile() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  writablefile(const writablefile&) = delete;
  writablefile& operator=(const writablefile&) = delete;
  bool made() const { return made_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  bool made_ = false;
};

// Fills the disk that holds folder to its last byte with one file.
inline void fillthedisk(const std::filesystem::path& folder) {
  std::FILE* filler = std::fopen((folder / "FILLER").c_str(), "wb");
  ASSERT_NE(filler, nullptr);
  std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
         std::fflush(filler) == 0) {
  }
  std::setvbuf(filler, nullptr, _IONBF, 0);
  while (std::fwrite("f", 1, 1, filler) == 1) {
  }
  std::fclose(filler);
}

}  // namespace fbtest
