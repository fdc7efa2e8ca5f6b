// Fuzzes a whole FILES.BBS pass, in-process, over a fuzzed list on a small board (on /dev/shm
// when there is one, so the copies' syncs cost nothing). After every pass:
//   - FILES.BBS keeps its length, and a byte changed only where a line starting with a letter or
//     digit began (carriage returns dropped), to one of the markers "!", "&" or "@"; there is one "!" for every record written (B1.ZIP is
//     catalogued beforehand, so that "&" can happen);
//   - FILEBASE.DAT and the index files are whole, every entry names the record with its file,
//     no name is catalogued twice, and every record's file is in the upload folder;
//   - every file that was in the intake folder is still there, repacked there, or stored;
//   - the bait in the board's root is untouched.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "dosshell/dosshell.h"
#include "filebase/filebase.h"
#include "filebase/records.h"
#include "host/textstream.h"
#include "intake/filesbbspass.h"

namespace {

namespace fs = std::filesystem;

fs::path root, intakedir, files, download, pristine;
int startdir = -1;
std::string bait;
std::string seededdat, seededindex;  // B1.ZIP, already catalogued, so "&" can happen

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "filesbbspass_fuzz: %s\n", what);
    std::abort();
  }
}

std::string readall(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeall(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool isalnumascii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void reset() {
  for (const fs::path& dir : {intakedir, download, files}) {
    for (const auto& item : fs::directory_iterator(dir)) fs::remove_all(item.path());
  }
  writeall(files / "FILEBASE.DAT", seededdat);
  writeall(files / "FILEBASE.B", seededindex);
  writeall(files / "FILEBASE.F", "");
  fs::copy_file(pristine / "B1.ZIP", download / "B1.ZIP");
  for (const auto& item : fs::directory_iterator(pristine)) {
    fs::copy_file(item.path(), intakedir / item.path().filename());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "stowit-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  root = dir;
  intakedir = root / "intake";
  files = root / "tarn" / "files";
  download = root / "tarn" / "download";
  pristine = root / "pristine";
  for (const fs::path& p : {intakedir, files, download, pristine}) fs::create_directories(p);
  writeall(root / "tarn" / "quorvale.asc", "Stored by the Quorvale board\r\n");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  });
  setenv("DOSROOT", root.c_str(), 1);
  unsetenv("COMSPEC");
  startdir = open(".", O_RDONLY | O_DIRECTORY);

  // The uploads: ZIPs made by the interpreter's own packer, a text file to repack, a file of a
  // kind that is taken as it is, and bait where a climbing name would lead.
  if (chdir(pristine.c_str()) != 0) std::abort();
  fs::create_directories("test");
  writeall("test/README.TXT", "read me\r\n");
  dosshell::execute("pkzip -mpr FOO.ZIP test\\*.*");
  fs::copy_file("FOO.ZIP", "B1.ZIP");
  fs::copy_file("FOO.ZIP", root / "BAIT.ZIP");
  fs::remove_all("test");
  writeall("BAR.TXT", "a text upload\r\n");
  writeall("A.EXE", "MZ not really a program");
  if (fchdir(startdir) != 0) std::abort();
  bait = readall(root / "BAIT.ZIP");
  filebase::filerecord record;
  record.file.set("B1.ZIP");
  record.filesize = static_cast<std::uint32_t>(fs::file_size(pristine / "B1.ZIP"));
  record.id.set("UPLD");
  record.descrip = filebase::makedescrip({"Catalogued before", "", "", "", ""});
  auto recordbytes = filebase::encode(record);
  seededdat.assign(reinterpret_cast<const char*>(recordbytes.data()), recordbytes.size());
  filebase::fileindexrecord entry;
  entry.file.set("B1.ZIP");
  entry.id.set("UPLD");
  entry.record = 0;
  auto entrybytes = filebase::encode(entry);
  seededindex.assign(reinterpret_cast<const char*>(entrybytes.data()), entrybytes.size());
  check(bait.size() > 22, "the packer made no ZIP");
  // The pass prints its progress; the fuzzer's own output is on standard error.
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view list(reinterpret_cast<const char*>(data), size);
  reset();
  writeall(intakedir / "FILES.BBS", list);
  std::set<std::string> before;
  for (const auto& item : fs::directory_iterator(intakedir)) before.insert(item.path().filename());

  if (chdir(intakedir.c_str()) != 0) std::abort();
  {
    auto base = filebase::catalogue::open("\\TARN\\FILES\\", "\\TARN\\DOWNLOAD");
    check(base.has_value(), "FILEBASE.DAT did not open");
    auto stream = host::textstream::open("FILES.BBS", true);
    check(stream.has_value(), "FILES.BBS did not open");
    intake::filesbbspass(*stream, *base, {"", "CDB", "UPLD"}, intake::runfiles(*base, &*stream));
  }
  dosshell::execute("echo y | deldir test");
  std::fflush(stdout);
  if (fchdir(startdir) != 0) std::abort();

  std::string after = readall(intakedir / "FILES.BBS");
  check(after.size() == list.size(), "FILES.BBS changed its length");
  std::size_t catalogued = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (after[i] == list[i]) continue;
    // The marker goes where the line began in the file: its first character, or a carriage
    // return in front of it that the text stream dropped.
    std::size_t first = i;
    while (first < list.size() && list[first] == '\r') ++first;
    check(first < list.size() && isalnumascii(list[first]) && std::strchr("!&@", after[i]) != nullptr &&
              after[i] != '\0',
          "FILES.BBS changed other than by a marker");
    if (after[i] == '!') ++catalogued;
  }

  std::string dat = readall(files / "FILEBASE.DAT");
  check(dat.size() % filebase::filerecordsize == 0, "FILEBASE.DAT is not whole records");
  std::size_t records = dat.size() / filebase::filerecordsize;
  check(records == catalogued + 1, "records and \"!\" markers differ in number");
  std::set<std::string> recordnames;
  for (std::size_t n = 0; n < records; ++n) {
    filebase::filerecordbytes bytes;
    std::memcpy(bytes.data(), dat.data() + n * filebase::filerecordsize, bytes.size());
    auto record = filebase::decodefilerecord(bytes);
    std::string name = record.file.str();
    check(recordnames.insert(name).second, "a name is catalogued twice");
    std::error_code ec;
    check(fs::file_size(download / name, ec) == record.filesize && !ec, "a record's file is not stored whole");
  }
  std::set<std::string> indexnames;
  for (const auto& item : fs::directory_iterator(files)) {
    std::string indexname = item.path().filename();
    if (indexname == "FILEBASE.DAT") continue;
    std::string bytes = readall(item.path());
    check(bytes.size() % filebase::fileindexrecordsize == 0, "an index holds a torn entry");
    for (std::size_t at = 0; at < bytes.size(); at += filebase::fileindexrecordsize) {
      filebase::fileindexrecordbytes raw;
      std::memcpy(raw.data(), bytes.data() + at, raw.size());
      auto entry = filebase::decodefileindexrecord(raw);
      std::string name = entry.file.str();
      check(!name.empty() && name[0] == indexname.back(), "an entry is in the wrong index");
      check(indexnames.insert(name).second, "a name is indexed twice");
      check(entry.record >= 0 && static_cast<std::size_t>(entry.record) < records, "an entry names no record");
      filebase::filerecordbytes rb;
      std::memcpy(rb.data(), dat.data() + static_cast<std::size_t>(entry.record) * filebase::filerecordsize, rb.size());
      check(filebase::decodefilerecord(rb).file.view() == name, "an entry names another file's record");
    }
  }
  check(indexnames == recordnames, "a record has no index entry");

  for (const std::string& name : before) {
    std::string repacked = name.size() > 4 && name.compare(name.size() - 4, 4, ".TXT") == 0
                               ? name.substr(0, name.size() - 4) + ".ZIP"
                               : name;
    bool kept = fs::exists(intakedir / name) || fs::exists(intakedir / repacked) || fs::exists(download / name) ||
                fs::exists(download / repacked);
    check(kept, "an upload was lost");
  }
  check(readall(root / "BAIT.ZIP") == bait, "the bait in the board's root changed");
  return 0;
}
