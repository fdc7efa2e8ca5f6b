#pragma once
// A temporary file for an archive that is being written anew, in a folder of the caller's
// choosing: renamed over the archive once complete, removed otherwise. libzip writes its own
// temporary file beside the archive it changes; handed this file instead, it writes beside this
// one, so nothing of an unfinished write is ever left next to the archive.

#include <string>

#include "host/file.h"

namespace zipfile {

class workingcopy {
 public:
  // A new, empty temporary file for archivepath in folder (the archive's own folder when empty).
  workingcopy(const std::string& archivepath, const std::string& folder);
  ~workingcopy();
  workingcopy(const workingcopy&) = delete;
  workingcopy& operator=(const workingcopy&) = delete;

  bool isopen() const { return file_.isopen(); }
  const host::file& file() const { return file_; }
  const std::string& path() const { return path_; }
  // Fills the temporary file with the archive's present bytes.
  bool copyfrom(const std::string& archivepath);
  // Closes the file; the caller may then hand path() to a library that opens it by name.
  void close() { file_.close(); }
  // Makes the temporary file durable and renames it over the archive.
  bool commit(const std::string& archivepath);

 private:
  host::file file_;
  std::string path_;
};

// The folder to hand workingcopy for an archive: tempfolder when it lies on the archive's device
// (a rename does not cross devices), else "" for the archive's own folder.
std::string usablefolder(const std::string& archivepath, const std::string& tempfolder);

}  // namespace zipfile
