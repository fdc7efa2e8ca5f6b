// fbseed DIR COUNT [LETTER]: fills an empty file base with COUNT catalogued files, as a board
// that has been running for years would hold, for benchmarks and load tests. Entry i is named
// <letter><7 digits>.ZIP with the letter going round A to Z, so the entries spread evenly over
// the index files FILEBASE.A to FILEBASE.Z; with LETTER (A to Z) every name begins with it, and
// all the entries are in that one index file. Every entry names its own record.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "filebase/records.h"

namespace {

void append(std::vector<char>& out, const auto& bytes) {
  for (std::byte b : bytes) out.push_back(static_cast<char>(b));
}

bool flush(std::ofstream& file, std::vector<char>& out) {
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  out.clear();
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: fbseed DIR COUNT [LETTER]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const int only = argc == 4 ? argv[3][0] - 'A' : -1;
  if (argc == 4 && (only < 0 || only >= 26 || argv[3][1] != '\0')) return 2;
  if (count < 0 || count > (only < 0 ? 26L : 1L) * 9999999L) return 2;

  std::ofstream dat(dir + "/FILEBASE.DAT", std::ios::binary | std::ios::trunc);
  std::array<std::ofstream, 26> index;
  std::array<std::vector<char>, 26> indexout;
  for (int l = 0; l < 26; ++l) {
    index[l].open(dir + "/FILEBASE." + static_cast<char>('A' + l),
                  std::ios::binary | std::ios::trunc);
  }
  const std::uint16_t dosdate = static_cast<std::uint16_t>((14 << 9) | (3 << 5) | 1);  // 1994-03-01

  filebase::filerecord record;
  record.uploadedby.set("CDB");
  record.lastdl.set("00/00/00");
  record.dateoful.set(filebase::dosdatetext(dosdate));
  record.id.set("UPLD");
  record.descrip = filebase::makedescrip({"A file the board has long carried", "", "", "", ""});
  filebase::fileindexrecord entry;
  entry.id.set("UPLD");
  entry.binarydate = filebase::binarydate(dosdate);

  std::vector<char> datout;
  for (long i = 0; i < count; ++i) {
    const int l = only < 0 ? static_cast<int>(i % 26) : only;
    char name[32];  // 12 characters, as count is bounded above; room the compiler can see
    std::snprintf(name, sizeof name, "%c%07ld.ZIP", 'A' + l, only < 0 ? i / 26 : i);
    record.file.set(name);
    record.filesize = static_cast<std::uint32_t>(1000 + i % 100000);
    record.filelocation.set(std::string("\\TARN\\DOWNLOAD\\") + name);
    append(datout, filebase::encode(record));
    entry.file.set(name);
    entry.record = static_cast<std::int32_t>(i);
    append(indexout[l], filebase::encode(entry));
    if (datout.size() >= (1u << 22) && !flush(dat, datout)) return 1;
    if (indexout[l].size() >= (1u << 20) && !flush(index[l], indexout[l])) return 1;
  }
  if (!flush(dat, datout)) return 1;
  for (int l = 0; l < 26; ++l) {
    if (!flush(index[l], indexout[l])) return 1;
  }
  return 0;
}
