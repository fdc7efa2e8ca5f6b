#pragma once
// The small board the FILES.BBS pass is fuzzed on: laid out once, and reset before every input
// to the same uploads, the same file base (B1.ZIP catalogued beforehand, so that "&" can
// happen) and the bait in the board's root. All its file work is safe against interrupted calls
// (fuzzsetup.h).

#include <cstdint>
#include <filesystem>
#include <string>

#include "dosshell/dosshell.h"
#include "filebase/records.h"
#include "fuzz/fuzzsetup.h"

namespace fuzzsetup {

struct filesbbsboard {
  fs::path root, intakedir, files, download, pristine;
  std::string bait;                    // BAIT.ZIP in the root, where a climbing name would lead
  std::string seededdat, seededindex;  // the file base holding B1.ZIP

  // Lays the board out in a new folder below base. The working directory is borrowed for the
  // interpreter's packer and given back.
  void make(const fs::path& base) {
    root = makeuniquefolder(base, "stowit-fuzz-XXXXXX");
    intakedir = root / "intake";
    files = root / "tarn" / "files";
    download = root / "tarn" / "download";
    pristine = root / "pristine";
    for (const fs::path& p : {intakedir, files, download, pristine}) makefolders(p);
    writeall(root / "tarn" / "quorvale.asc", "Stored by the Quorvale board\r\n");

    // The uploads: ZIPs made by the interpreter's own packer, a text file to repack, a file of a
    // kind that is taken as it is.
    fs::path back =
        retried("cannot tell", ".", [](std::error_code& ec) { return fs::current_path(ec); });
    retried("cannot enter", pristine, [&](std::error_code& ec) { fs::current_path(pristine, ec); });
    makefolders("test");
    writeall("test/README.TXT", "read me\r\n");
    host::outputtail said;
    if (dosshell::execute("pkzip -mpr FOO.ZIP test\\*.*", &said) != 0)
      fail("the packer failed in", pristine, 0);
    copyfile("FOO.ZIP", "B1.ZIP");
    copyfile("FOO.ZIP", root / "BAIT.ZIP");
    removeall("test");
    writeall("BAR.TXT", "a text upload\r\n");
    writeall("A.EXE", "MZ not really a program");
    retried("cannot go back to", back, [&](std::error_code& ec) { fs::current_path(back, ec); });

    bait = readall(root / "BAIT.ZIP");
    filebase::filerecord record;
    record.file.set("B1.ZIP");
    record.filesize = static_cast<std::uint32_t>(filesize(pristine / "B1.ZIP"));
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
  }

  // Back to the board as make left it.
  void reset() const {
    for (const fs::path& dir : {intakedir, download, files}) clearfolder(dir);
    writeall(files / "FILEBASE.DAT", seededdat);
    writeall(files / "FILEBASE.B", seededindex);
    writeall(files / "FILEBASE.F", "");
    copyfile(pristine / "B1.ZIP", download / "B1.ZIP");
    for (const fs::path& item : entries(pristine)) copyfile(item, intakedir / item.filename());
  }
};

}  // namespace fuzzsetup
