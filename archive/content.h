#pragma once
// What a set of files holds, in a form that compares: each file's size and every folder, by path
// with ASCII letters folded to upper case. An archive's listing, the files an unpacker left, and
// a ZIP's members each become one, and the conversion goes on only while they agree. Folding,
// because DOS names do not tell case and the unpackers change it (lhasa lower-cases an all-capital
// DOS name); two names that differ only in case are one name to the board.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "archive/listing.h"

namespace archive {

class content {
 public:
  // A file at path ('/' between components); a second file of the same folded name replaces the
  // first, as an unpacker replaces it.
  void addfile(std::string_view path, std::uint64_t size);
  // A folder, and with a file or folder every folder above it.
  void addfolder(std::string_view path);
  // Marks two different names that fold to one: a set of files that can not be the board's.
  bool clashes() const { return clash_; }

  const std::map<std::string, std::uint64_t>& files() const { return files_; }
  const std::set<std::string>& folders() const { return folders_; }

 private:
  void addparents(std::string_view path);

  std::map<std::string, std::uint64_t> files_;
  std::map<std::string, std::string> spelled_;  // folded path -> the path as given
  std::set<std::string> folders_;
  bool clash_ = false;
  friend content contentof(const listing& l);
};

// The content a listing promises: the last of two members of one name counts, as the unpack
// keeps the last.
content contentof(const listing& l);

enum class comparison {
  same,
  missing,     // a file or folder of the expected content is not there, or a file's size differs
  unexpected,  // something is there that the expected content does not hold
};

comparison compare(const content& expected, const content& found);

}  // namespace archive
