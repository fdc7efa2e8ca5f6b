// Whole-file-base reading, listing and checking for fbcat.
#include "filebase/survey.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "host/dospath.h"
#include "host/file.h"
#include "host/filefacts.h"
#include "host/fileops.h"

namespace filebase {

namespace {

// Nothing when the file cannot be opened, measured or read; an empty file gives an empty vector
// instead.
std::optional<std::vector<std::byte>> readwhole(const std::string& dospath) {
  auto f = host::openreadonly(dospath);
  if (!f) return std::nullopt;
  auto length = host::filelength(*f);
  if (!length) return std::nullopt;
  std::vector<std::byte> bytes(*length);
  auto got = host::readat(*f, 0, bytes);
  if (!got) return std::nullopt;
  // The file may have become shorter since its length was taken, so only the bytes really read are
  // kept.
  bytes.resize(*got);
  return bytes;
}

// Cuts the bytes into pieces of n and drops a torn one at the end: 700 bytes in pieces of 338 give
// 2 records, and the last 24 bytes are left out.
template <std::size_t n>
std::vector<std::array<std::byte, n>> whole(const std::vector<std::byte>& bytes) {
  std::vector<std::array<std::byte, n>> list(bytes.size() / n);
  for (std::size_t i = 0; i < list.size(); ++i)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * n), n, list[i].begin());
  return list;
}

// Text beyond 511 characters is cut off. The values go to snprintf as they are, so strings must be
// passed by c_str() and each value must match its conversion.
std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Nine characters of "FILEBASE." and one more make ten, so FILEBASE.A passes.
bool isindexname(const std::string& name) {
  return name.size() == 10 && host::dosnameequal(name.substr(0, 9), "FILEBASE.") &&
         !host::dosnameequal(name, "FILEBASE.DAT");
}

}  // namespace

// The file names are appended to dir directly, so it must be empty or end in a separator. Without
// a readable FILEBASE.DAT there is no result at all, while an index file that cannot be read is
// just left out.
std::optional<filebasecontents> readfilebase(const std::string& dir) {
  auto dat = readwhole(dir + "FILEBASE.DAT");
  if (!dat) return std::nullopt;
  filebasecontents contents;
  // The full length is kept beside the records because whole() drops a torn tail; checkfilebase
  // and listfilebase work out from it whether there was one.
  contents.datlength = dat->size();
  for (const auto& bytes : whole<filerecordsize>(*dat))
    contents.records.push_back(decodefilerecord(bytes));

  std::vector<std::string> names;
  for (const auto& name : host::regularfilesbelow(dir.empty() ? "." : dir))
    if (isindexname(name)) names.push_back(name);  // nested paths hold a '/' and are too long
  // The sorted order settles which of two entries for a name checkfilebase takes as the first.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto bytes = readwhole(dir + name);
    if (!bytes) continue;
    indexfile index;
    index.name = name;
    index.length = bytes->size();
    for (const auto& entry : whole<fileindexrecordsize>(*bytes))
      index.entries.push_back(decodefileindexrecord(entry));
    contents.indexes.push_back(std::move(index));
  }
  return contents;
}

// Goes through the index entries first, checking each against the record it names, and then
// through the live records, looking for those without an entry and those that share a name.
// Problems are gathered in that order, and an empty list means none were found.
std::vector<std::string> checkfilebase(const filebasecontents& contents) {
  std::vector<std::string> problems;
  if (contents.datlength % filerecordsize != 0)
    problems.push_back(format("FILEBASE.DAT: length %llu is not a whole number of %zu-byte records",
                              static_cast<unsigned long long>(contents.datlength), filerecordsize));
  std::map<std::string, std::string> seen;  // name -> where it was indexed first
  for (const auto& index : contents.indexes) {
    if (index.length % fileindexrecordsize != 0)
      problems.push_back(format("%s: length %llu is not a whole number of %zu-byte entries",
                                index.name.c_str(), static_cast<unsigned long long>(index.length),
                                fileindexrecordsize));
    for (std::size_t k = 0; k < index.entries.size(); ++k) {
      const auto& e = index.entries[k];
      std::string where = format("%s entry %zu (%s)", index.name.c_str(), k, e.file.str().c_str());
      // This test must come before the subscript below, since the record number comes from the
      // disk as it stands.
      if (e.record < 0 || static_cast<std::size_t>(e.record) >= contents.records.size()) {
        problems.push_back(format("%s: record %d does not exist", where.c_str(), e.record));
      } else {
        const auto& r = contents.records[static_cast<std::size_t>(e.record)];
        if (r.file.view() != e.file.view())
          problems.push_back(
              format("%s: record %d holds file %s", where.c_str(), e.record, r.file.str().c_str()));
        if (r.id.view() != e.id.view())
          problems.push_back(format("%s: area %s, but record %d has area %s", where.c_str(),
                                    e.id.str().c_str(), e.record, r.id.str().c_str()));
      }
      // emplace leaves an existing key alone, so a third entry of a name is also reported against
      // the first one, not the second.
      auto [first, inserted] = seen.emplace(e.file.str(), where);
      if (!inserted)
        problems.push_back(
            format("%s: name already indexed at %s", where.c_str(), first->second.c_str()));
    }
  }
  // A live record is found by its entry alone: one that no entry names is a file the board
  // never offers, and a second live record of a name is one too many, whichever is indexed.
  std::vector<bool> named(contents.records.size(), false);
  // All indexes are gone through before any record is judged, because any of them may name it.
  // Entries with a number out of range were reported above and are skipped here. An entry counts
  // by its number alone, even if its name differs from the record's.
  for (const auto& index : contents.indexes)
    for (const auto& e : index.entries)
      if (e.record >= 0 && static_cast<std::size_t>(e.record) < named.size())
        named[static_cast<std::size_t>(e.record)] = true;
  std::map<std::string, std::size_t> live;  // name as DOS compares it -> its first live record
  for (std::size_t n = 0; n < contents.records.size(); ++n) {
    const auto& r = contents.records[n];
    if (r.deleteflag != 0) continue;
    std::string where = format("FILEBASE.DAT record %zu (%s)", n, r.file.str().c_str());
    if (!named[n]) problems.push_back(where + ": live, but no index entry names it");
    // The key is the name in upper case, so two live records that differ only in case count as one
    // name. The record reported as the other one is the first live record of that name.
    auto [first, inserted] = live.emplace(host::dosupper(r.file.view()), n);
    if (!inserted)
      problems.push_back(
          format("%s: the name is live in record %zu too", where.c_str(), first->second));
  }
  return problems;
}

// Checks the stored copy of each live record: it must be there as a regular file and have the
// length the record gives. The content is not read.
std::vector<std::string> checkstoredfiles(const filebasecontents& contents) {
  std::vector<std::string> problems;
  for (std::size_t n = 0; n < contents.records.size(); ++n) {
    const auto& r = contents.records[n];
    if (r.deleteflag != 0) continue;
    std::string where = format("FILEBASE.DAT record %zu (%s): %s", n, r.file.str().c_str(),
                               r.filelocation.str().c_str());
    auto facts = host::factsof(r.filelocation.view());
    // An empty location and a path that leads to something other than a regular file are reported
    // as missing too.
    if (r.filelocation.view().empty() || !facts || !facts->regular) {
      problems.push_back(where + " is missing");
    } else if (facts->length != r.filesize) {
      problems.push_back(format("%s is %llu bytes, the record says %lu", where.c_str(),
                                static_cast<unsigned long long>(facts->length),
                                static_cast<unsigned long>(r.filesize)));
    }
  }
  return problems;
}

// Lists deleted records along with live ones, without marking them, and shows only the first of
// the five description lines. The heading and the rows use the same column widths, so a change to
// one pattern goes into the other as well.
std::string listfilebase(const filebasecontents& contents) {
  std::string text = format("%6s  %-12s  %10s  %-8s  %-4s  %-25s  %s\n", "No", "Name", "Size",
                            "Date", "Area", "Uploader", "Description");
  for (std::size_t n = 0; n < contents.records.size(); ++n) {
    const auto& r = contents.records[n];
    text +=
        format("%6zu  %-12s  %10lu  %-8s  %-4s  %-25s  %s\n", n, r.file.str().c_str(),
               static_cast<unsigned long>(r.filesize), r.dateoful.str().c_str(), r.id.str().c_str(),
               r.uploadedby.str().c_str(), descripline(r.descrip, 0).c_str());
  }
  // The remainder is 0 when the file ends on a whole record, and then no line is added. A length
  // of 700 leaves 700 - 2 * 338 = 24 bytes to report.
  if (auto torn = contents.datlength % filerecordsize)
    text += format("(FILEBASE.DAT ends in a torn record of %llu bytes)\n",
                   static_cast<unsigned long long>(torn));
  return text;
}

}  // namespace filebase
