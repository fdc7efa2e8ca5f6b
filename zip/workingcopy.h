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
  // The same in a folder held open: path() then reaches it through this process's descriptor of
  // the folder (/proc/self/fd), whatever the folder is called meanwhile.
  workingcopy(const std::string& archivepath, const host::file& folder);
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
  // Makes the temporary file durable and renames it over the archive; with written, hands over
  // the file as it now stands at the archive's name.
  bool commit(const std::string& archivepath, host::file* written = nullptr);

 private:
  host::file folder_;  // when made in a folder held open
  host::file file_;
  std::string leaf_;  // its name in folder_
  std::string path_;
};

// The folder to hand workingcopy for an archive: tempfolder when it lies on the archive's device
// (a rename does not cross devices), else "" for the archive's own folder.
std::string usablefolder(const std::string& archivepath, const std::string& tempfolder);
// Whether a folder held open is such a folder.
bool usablefolder(const std::string& archivepath, const host::file& tempfolder);

// The path by which this process reaches a file below a folder it holds open, whatever that
// folder is called: for libraries that open by path.
std::string pathwithin(const host::file& folder, const std::string& relative);

}  // namespace zipfile
