// fbreader DIR STOPFILE: a board node that reads the file base while others write it, and
// checks what it sees on every pass until STOPFILE exists (then one last pass):
//   - every whole record is well formed (text fields terminated, descrip ending in a space) and,
//     once seen, never changes: records are only ever appended;
//   - every whole index entry names a record that exists, with its file and area, lives in the
//     index of its name's first character, and never changes;
//   - no name is in two index entries, nor in two records.
// Reads take a shared open-file-description lock over the bytes read, so a record being written
// under its writer's lock is never seen half done. Prints a summary; exit 1 on any violation.
//
// Index files are read before FILEBASE.DAT on each pass: a record is written before its entry,
// so every entry seen has its record in the later snapshot.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filebase/records.h"
#include "tests/tools/ofdlock.h"

namespace {

using filebase::fileindexrecordsize;
using filebase::filerecordsize;

int violations = 0;

void violation(const char* format, auto... args) {
  if (++violations <= 20) {
    std::fprintf(stderr, "fbreader: ");
    std::fprintf(stderr, format, args...);
    std::fprintf(stderr, "\n");
  }
}

// The whole units of a file, read under a shared lock of exactly those bytes.
std::string readwhole(const std::filesystem::path& file, std::size_t unit) {
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return {};
  off_t length = lseek(fd, 0, SEEK_END);
  std::string bytes;
  off_t whole = length / static_cast<off_t>(unit) * static_cast<off_t>(unit);
  if (whole > 0 && nodetool::lockrange(fd, 0, whole, F_RDLCK, true)) {
    bytes.resize(static_cast<std::size_t>(whole));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got / unit * unit);
    nodetool::lockrange(fd, 0, whole, F_UNLCK, true);
  }
  close(fd);
  return bytes;
}

bool terminated(const char* field, std::size_t width) { return std::memchr(field, '\0', width); }

// Checks the record's raw bytes; empty when sound.
const char* recordfault(const char* raw) {
  if (!terminated(raw + 0, 13) || raw[0] == '\0') return "file name missing or unterminated";
  if (!terminated(raw + 17, 26)) return "uploadedby unterminated";
  if (!terminated(raw + 45, 41)) return "filelocation unterminated";
  if (!terminated(raw + 86, 9)) return "lastdl unterminated";
  if (!terminated(raw + 95, 9)) return "dateoful unterminated";
  if (!terminated(raw + 106, 5)) return "id unterminated";
  if (raw[335] != ' ') return "descrip does not end in a space";
  return nullptr;
}

struct state {
  std::vector<std::string> records;                         // raw bytes of each record seen
  std::map<std::string, std::vector<std::string>> entries;  // raw entries of each index file
  std::set<std::string> twice;                              // names already reported in two records
  long passes = 0;
};

void pass(const std::filesystem::path& dir, state& seen) {
  // Index files first (see above).
  std::map<std::string, std::string> indexes;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = item.path().filename().string();
    if (name.size() == 10 && name.compare(0, 9, "FILEBASE.") == 0) {
      indexes[name] = readwhole(item.path(), fileindexrecordsize);
    }
  }
  std::string dat = readwhole(dir / "FILEBASE.DAT", filerecordsize);

  std::size_t count = dat.size() / filerecordsize;
  if (count < seen.records.size())
    violation("FILEBASE.DAT shrank from %zu to %zu records", seen.records.size(), count);
  for (std::size_t n = 0; n < count; ++n) {
    std::string raw = dat.substr(n * filerecordsize, filerecordsize);
    if (n < seen.records.size()) {
      if (raw != seen.records[n]) violation("record %zu changed after it was written", n);
      continue;
    }
    if (const char* fault = recordfault(raw.data())) violation("record %zu: %s", n, fault);
    seen.records.push_back(raw);
  }

  std::set<std::string> recordnames;
  for (const std::string& raw : seen.records) {
    std::string file(raw.data(), strnlen(raw.data(), 13));
    if (!recordnames.insert(file).second && seen.twice.insert(file).second) {
      violation("%s is catalogued in two records", file.c_str());
    }
  }

  std::set<std::string> names;
  for (const auto& [index, bytes] : indexes) {
    auto& known = seen.entries[index];
    std::size_t entries = bytes.size() / fileindexrecordsize;
    if (entries < known.size()) violation("%s shrank", index.c_str());
    for (std::size_t k = 0; k < entries; ++k) {
      std::string raw = bytes.substr(k * fileindexrecordsize, fileindexrecordsize);
      if (k < known.size() && raw != known[k])
        violation("%s entry %zu changed after it was written", index.c_str(), k);
      if (k >= known.size()) known.push_back(raw);
      filebase::fileindexrecordbytes eb;
      std::memcpy(eb.data(), raw.data(), eb.size());
      filebase::fileindexrecord entry = filebase::decodefileindexrecord(eb);
      std::string file = entry.file.str();
      if (!terminated(raw.data(), 13) || file.empty()) {
        violation("%s entry %zu: file name missing or unterminated", index.c_str(), k);
        continue;
      }
      if (file[0] != index[9])
        violation("%s entry %zu: %s is in the wrong index", index.c_str(), k, file.c_str());
      if (!names.insert(file).second) violation("%s is in the index twice", file.c_str());
      if (entry.record < 0 || static_cast<std::size_t>(entry.record) >= count) {
        violation("%s entry %zu: %s names record %d, which does not exist", index.c_str(), k,
                  file.c_str(), entry.record);
        continue;
      }
      filebase::filerecordbytes rb;
      std::memcpy(rb.data(), dat.data() + static_cast<std::size_t>(entry.record) * filerecordsize,
                  rb.size());
      filebase::filerecord record = filebase::decodefilerecord(rb);
      if (record.file.view() != file || record.id.view() != entry.id.view()) {
        violation("%s entry %zu: %s/%s names record %d, which holds %s/%s", index.c_str(), k,
                  file.c_str(), entry.id.str().c_str(), entry.record, record.file.str().c_str(),
                  record.id.str().c_str());
      }
    }
  }
  ++seen.passes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fbreader DIR STOPFILE\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path stopfile = argv[2];
  state seen;
  while (!std::filesystem::exists(stopfile)) {
    pass(dir, seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pass(dir, seen);
  std::size_t entries = 0;
  for (const auto& [index, known] : seen.entries) entries += known.size();
  std::printf("fbreader: %ld passes, %zu records, %zu index entries, %d violations\n", seen.passes,
              seen.records.size(), entries, violations);
  return violations == 0 ? 0 : 1;
}
