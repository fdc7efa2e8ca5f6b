// Fuzzes a whole FILES.BBS pass, in-process, over a fuzzed list on a small board (on /dev/shm
// when there is one, so the copies' syncs cost nothing; filesbbsboard.h). After every pass:
//   - FILES.BBS keeps its length, and a byte changed only where a line starting with a letter or
//     digit began (carriage returns dropped), to one of the markers "!", "&" or "@"; there is one
//     "!" for every record written (B1.ZIP is catalogued beforehand, so that "&" can happen);
//   - FILEBASE.DAT and the index files are whole, every entry names the record with its file,
//     no name is catalogued twice, and every record's file is in the upload folder;
//   - every file that was in the intake folder is still there, repacked there, or stored;
//   - the bait in the board's root is untouched.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "dosshell/dosshell.h"
#include "filebase/filebase.h"
#include "filebase/records.h"
#include "fuzz/filesbbsboard.h"
#include "fuzz/fuzzsetup.h"
#include "host/textstream.h"
#include "intake/filesbbspass.h"

namespace {

namespace fs = std::filesystem;
using fuzzsetup::readall;
using fuzzsetup::writeall;

fuzzsetup::filesbbsboard board;
const fs::path& root = board.root;
const fs::path& intakedir = board.intakedir;
const fs::path& files = board.files;
const fs::path& download = board.download;
int startdir = -1;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "filesbbspass_fuzz: %s\n", what);
    std::abort();
  }
}

bool isalnumascii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path temp = fuzzsetup::retried(
      "no temporary folder", "", [](std::error_code& ec) { return fs::temp_directory_path(ec); });
  board.make(fuzzsetup::exists("/dev/shm") ? fs::path("/dev/shm") : temp);
  std::atexit([] { fuzzsetup::removeall(board.root); });
  setenv("DOSROOT", root.c_str(), 1);
  unsetenv("COMSPEC");
  do {
    startdir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (startdir < 0 && errno == EINTR);
  check(startdir >= 0, "the working directory cannot be opened");
  check(board.bait.size() > 22, "the packer made no ZIP");
  // The pass prints its progress; the fuzzer's own output is on standard error.
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view list(reinterpret_cast<const char*>(data), size);
  board.reset();
  writeall(intakedir / "FILES.BBS", list);
  std::set<std::string> before;
  for (const fs::path& item : fuzzsetup::entries(intakedir)) before.insert(item.filename());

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
    check(first < list.size() && isalnumascii(list[first]) &&
              std::strchr("!&@", after[i]) != nullptr && after[i] != '\0',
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
    check(fuzzsetup::exists(download / name) &&
              fuzzsetup::filesize(download / name) == record.filesize,
          "a record's file is not stored whole");
  }
  std::set<std::string> indexnames;
  for (const fs::path& item : fuzzsetup::entries(files)) {
    std::string indexname = item.filename();
    if (indexname == "FILEBASE.DAT") continue;
    std::string bytes = readall(item);
    check(bytes.size() % filebase::fileindexrecordsize == 0, "an index holds a torn entry");
    for (std::size_t at = 0; at < bytes.size(); at += filebase::fileindexrecordsize) {
      filebase::fileindexrecordbytes raw;
      std::memcpy(raw.data(), bytes.data() + at, raw.size());
      auto entry = filebase::decodefileindexrecord(raw);
      std::string name = entry.file.str();
      check(!name.empty() && name[0] == indexname.back(), "an entry is in the wrong index");
      check(indexnames.insert(name).second, "a name is indexed twice");
      check(entry.record >= 0 && static_cast<std::size_t>(entry.record) < records,
            "an entry names no record");
      filebase::filerecordbytes rb;
      std::memcpy(rb.data(),
                  dat.data() + static_cast<std::size_t>(entry.record) * filebase::filerecordsize,
                  rb.size());
      check(filebase::decodefilerecord(rb).file.view() == name,
            "an entry names another file's record");
    }
  }
  check(indexnames == recordnames, "a record has no index entry");

  for (const std::string& name : before) {
    std::string repacked = name.size() > 4 && name.compare(name.size() - 4, 4, ".TXT") == 0
                               ? name.substr(0, name.size() - 4) + ".ZIP"
                               : name;
    bool kept = fuzzsetup::exists(intakedir / name) || fuzzsetup::exists(intakedir / repacked) ||
                fuzzsetup::exists(download / name) || fuzzsetup::exists(download / repacked);
    check(kept, "an upload was lost");
  }
  check(readall(root / "BAIT.ZIP") == board.bait, "the bait in the board's root changed");
  return 0;
}
