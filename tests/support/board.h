#pragma once
// A small board in a temporary folder, laid out as the defaults expect with DOSROOT at its root:
//   tarn/files/FILEBASE.DAT (empty)   tarn/download/   tarn/quorvale.asc   intake/ (working dir)
// It may also stand in a folder of the caller's: made there, or one that is there already.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace testsupport {

class board {
 public:
  board();  // in a temporary folder of its own, removed with it
  // In a folder that outlives it: a new board made there, or the one already there.
  enum class in { fresh, existing };
  board(std::filesystem::path root, in what);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path intake() const { return root_ / "intake"; }
  std::filesystem::path files() const { return root_ / "tarn" / "files"; }
  std::filesystem::path download() const { return root_ / "tarn" / "download"; }
  std::filesystem::path commentfile() const { return root_ / "tarn" / "quorvale.asc"; }
  static const std::string& comment();  // what quorvale.asc holds

  // Writes a file into the intake folder.
  void put(const std::string& name, const std::string& bytes) const;

  // Runs build/bin/stowit in the intake folder with DOSROOT at the board's root. With
  // recordcommands, COMSPEC is the recording shell and commands() lists what it was given;
  // without, COMSPEC is unset and the built-in interpreter runs in-process.
  runresult stowit(const std::vector<std::string>& args = {}, bool recordcommands = true) const;
  std::vector<std::string> commands() const;

  std::string filebasedat() const { return readfile(files() / "FILEBASE.DAT"); }
  std::string index(char first) const {
    return readfile(files() / (std::string("FILEBASE.") + first));
  }
  // fbcat --check over the board's file base, its stored files found below the board's root; or,
  // where records were written for files that no run stored (another node's, made up by hand),
  // without the stored files.
  enum class storedfiles { checked, notchecked };
  runresult checkfilebase(storedfiles which = storedfiles::checked) const;

 private:
  void make() const;

  std::optional<tempdir> own_;
  std::filesystem::path root_;
};

}  // namespace testsupport
