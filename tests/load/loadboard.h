#pragma once
// Helpers for the load, fault and hostile-input suites: real ZIP files, stowit started in the
// background (so it can be raced or killed), and an independent read of a file base with the
// invariants every run must leave behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "filebase/records.h"
#include "tests/support/background.h"
#include "tests/support/testsupport.h"

namespace loadtest {

// Writes a small, real ZIP archive with one stored member.
inline void makezip(const std::filesystem::path& file, const std::string& member,
                    const std::string& content) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open " + file.string());
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (source == nullptr || zip_file_add(archive, member.c_str(), source, ZIP_FL_OVERWRITE) < 0 ||
      zip_close(archive) != 0) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

// A program running in the background (its own process group), to race or kill.
using testsupport::background;

// stowit's environment on a board: DOSROOT at its root, the built-in interpreter in-process.
inline std::map<std::string, std::optional<std::string>> stowitenv(
    const std::filesystem::path& root) {
  return {{"DOSROOT", root.string()}, {"COMSPEC", std::nullopt}};
}

struct filebasecontent {
  std::uint64_t datlength = 0;
  std::vector<filebase::filerecord> records;
  struct entry {
    std::string index;  // FILEBASE.X
    filebase::fileindexrecord record;
  };
  std::vector<entry> entries;
  std::map<std::string, std::uint64_t> indexlengths;
};

inline filebasecontent readfilebase(const std::filesystem::path& dir) {
  filebasecontent base;
  std::string dat = testsupport::readfile(dir / "FILEBASE.DAT");
  base.datlength = dat.size();
  for (std::size_t at = 0; at + filebase::filerecordsize <= dat.size();
       at += filebase::filerecordsize) {
    filebase::filerecordbytes bytes;
    std::memcpy(bytes.data(), dat.data() + at, bytes.size());
    base.records.push_back(filebase::decodefilerecord(bytes));
  }
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    std::string name = item.path().filename().string();
    if (name.size() != 10 || name.compare(0, 9, "FILEBASE.") != 0) continue;
    std::string bytes = testsupport::readfile(item.path());
    base.indexlengths[name] = bytes.size();
    for (std::size_t at = 0; at + filebase::fileindexrecordsize <= bytes.size();
         at += filebase::fileindexrecordsize) {
      filebase::fileindexrecordbytes raw;
      std::memcpy(raw.data(), bytes.data() + at, raw.size());
      base.entries.push_back({name, filebase::decodefileindexrecord(raw)});
    }
  }
  return base;
}

// What every run must leave behind, however it was raced or interrupted: FILEBASE.DAT and the
// index files whole, each entry naming the record with its file and area from the index of its
// first character, no name in two entries and no file catalogued twice. Returns the breaches.
inline std::vector<std::string> filebaseproblems(const filebasecontent& base) {
  std::vector<std::string> problems;
  if (base.datlength % filebase::filerecordsize != 0) {
    problems.push_back("FILEBASE.DAT is " + std::to_string(base.datlength) +
                       " bytes, not whole records");
  }
  for (const auto& [index, length] : base.indexlengths) {
    if (length % filebase::fileindexrecordsize != 0)
      problems.push_back(index + " holds a torn entry");
  }
  std::set<std::string> names;
  for (const auto& [index, entry] : base.entries) {
    std::string file = entry.file.str();
    if (file.empty() || file[0] != index[9]) problems.push_back(index + " holds '" + file + "'");
    if (!names.insert(file).second) problems.push_back(file + " is in the index twice");
    if (entry.record < 0 || static_cast<std::size_t>(entry.record) >= base.records.size()) {
      problems.push_back(file + " names record " + std::to_string(entry.record) +
                         ", which does not exist");
      continue;
    }
    const auto& record = base.records[static_cast<std::size_t>(entry.record)];
    if (record.file.view() != file || record.id.view() != entry.id.view()) {
      problems.push_back(file + "/" + entry.id.str() + " names record " +
                         std::to_string(entry.record) + ", which holds " + record.file.str() + "/" +
                         record.id.str());
    }
  }
  std::set<std::string> recordnames;
  for (const auto& record : base.records) {
    if (!recordnames.insert(record.file.str()).second) {
      problems.push_back(record.file.str() + " is catalogued in two records");
    }
  }
  return problems;
}

// The record of a name, if one exists.
inline const filebase::filerecord* recordof(const filebasecontent& base, const std::string& name) {
  for (const auto& record : base.records) {
    if (record.file.view() == name) return &record;
  }
  return nullptr;
}

inline bool indexed(const filebasecontent& base, const std::string& name) {
  for (const auto& e : base.entries) {
    if (e.record.file.view() == name) return true;
  }
  return false;
}

}  // namespace loadtest
