#pragma once
// Copying one file into place: written under a temporary name beside its target, made durable,
// and only then given the target's name, so that a name that shows the copy, even after a power
// cut, shows all of it.
//
// The two steps are two calls, as a caller tells a copy that could not begin from one that
// failed on the way: startcopy makes the temporary and gives the copy that holds it, and finish
// fills it and gives it its name. The folder is held open for both, so no path is looked up
// between them.
//
// Beside a copy that is to be catalogued, the catalogue keeps a mark of its own (copymark): a
// copy that a run left uncatalogued when it was stopped is known by the mark beside it, never by
// its bytes alone, which any other file of the name could share.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"
#include "host/result.h"

namespace host {

// A copy on its way into place: its temporary, ".copy-" and the target's name, made and held
// under a lock while the copy lives. One that goes unfinished removes its temporary.
class pendingcopy {
 public:
  pendingcopy(pendingcopy&& other) noexcept;
  pendingcopy& operator=(pendingcopy&&) = delete;
  ~pendingcopy();

  // Copies source, from its start, into the temporary with the modification time modified (DOS
  // COPY keeps a file's date and time), makes it durable and gives it the target's name. With
  // replace the target is replaced; without, its name is taken only while it is still free
  // (EEXIST when it was taken meanwhile, and is left as it is). Once: succeeded or not, the
  // temporary is gone afterwards, and nothing of a failed try is left.
  //
  // While a copystage is open in this thread, the copy is only filled and its data started on
  // its way to the disk: it keeps its temporary, and is handed to the stage, whose owner gives it
  // its name later (name()). Success then says that it was filled.
  status finish(const file& source, const struct timespec& modified, bool replace);

  // For a copy filled under a stage: waits for its data to be on the disk, then gives it the
  // target's name as finish was told to (replacing it, or only while it is free). Once, as
  // finish: the temporary is gone afterwards, and nothing of a failed try is left. A copy's
  // folder still owes its sync.
  status name();
  // The same, for a copy whose data syncdataall made durable with synced as its outcome.
  status name(status synced);
  // The temporary, for such a sync.
  const file& temporary() const { return temporary_; }

  const std::string& target() const { return target_; }
  // The temporary's name in the folder while it is there; empty once it is gone or renamed.
  const std::string& temporaryname() const { return name_; }

 private:
  friend result<pendingcopy> startcopy(const file& folder, const std::string& name,
                                       std::uint32_t mode);
  pendingcopy(file folder, file temporary, std::string name, std::string target);
  // Renames the synced temporary to the target, or removes it.
  status takename(status filled);

  file folder_;
  file temporary_;
  std::string name_;  // the temporary's name in folder_; empty once it is gone or renamed
  std::string target_;
  bool replace_ = false;  // a filled copy's target may be replaced
};

// Holds back the copies that finish in this thread while it is open: each is filled, and its
// data started on the way to the disk, but it is neither waited for nor named. Whoever opens a
// stage around a copy command takes what it held back and names it later, so that several
// copies waited for one after the other share what the disk does for them; a copy that nobody
// takes is removed with its temporary. One stage at a time in a thread.
class copystage {
 public:
  copystage();
  ~copystage();
  copystage(const copystage&) = delete;
  copystage& operator=(const copystage&) = delete;

  // The copy held back, when one finished while the stage was open.
  std::optional<pendingcopy> take();

 private:
  friend class pendingcopy;
  friend bool copystaging();
  std::optional<pendingcopy> held_;
  copystage* outer_ = nullptr;
};

// True when a copy finished in this thread now would be held back by a stage.
bool copystaging();

// The name of the temporary of a copy to name, beside it.
std::string copytemporary(std::string_view name);

// The copy to the host path target, with mode: its temporary made and held. A temporary that
// nobody holds is what a copy killed or cut short left, and is removed first, so none ever piles
// up in the folder; one that another copy holds fails with EEXIST (it is at work).
result<pendingcopy> startcopy(const std::string& target, std::uint32_t mode);
// The same for the copy to name in a folder held open.
result<pendingcopy> startcopy(const file& folder, const std::string& name, std::uint32_t mode);

// True when a pendingcopy in this process made the file and synced it before it took its name,
// and nothing has changed it since (same file, length and times): its data is on the disk, and
// only its folder's sync is still owed. Any other copy (one an outside interpreter made, one a
// run left behind) may never have been synced.
bool isdurablecopy(const filefacts& facts);

// The mark ".stowing-NAME" that a run keeps in a folder from before it places a copy there under
// NAME until that copy is catalogued, held under a lock while the run lives. One that nobody holds
// was left by a run that was stopped meanwhile: what the folder holds under NAME may then be
// that run's copy, uncatalogued. It is empty; only its name and its lock tell.
class copymark {
 public:
  copymark(copymark&& other) noexcept;
  copymark& operator=(copymark&&) = delete;
  // Removes the mark, unless it is kept.
  ~copymark();

  // It was there already, left by a run that was stopped: not made by this one.
  bool wasleft() const { return left_; }
  // The mark stays when this goes: the folder keeps an uncatalogued copy under its name.
  void keep() { keep_ = true; }
  // Removes the mark now (the copy is catalogued). One that cannot be is swept by a later run.
  status remove();

 private:
  friend result<copymark> takemark(const std::string& hostfolder, std::string_view name);
  copymark(file mark, std::string folder, std::string path, bool left);

  file mark_;
  std::string folder_;
  std::string path_;  // empty once removed
  bool left_ = false;
  bool keep_ = false;
};

// The mark for a copy to name in a host folder: made, or taken over from a stopped run, and held.
// EEXIST when another run holds it: that run is placing its copy of name now.
result<copymark> takemark(const std::string& hostfolder, std::string_view name);

// Removes the mark for name when nobody holds it: a run stopped once the file was catalogued,
// before its mark went.
void clearmark(const std::string& hostfolder, std::string_view name);

// The names that marks in a host folder stand for.
std::vector<std::string> markedin(const std::string& hostfolder);

}  // namespace host
