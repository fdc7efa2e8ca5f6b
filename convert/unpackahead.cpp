// Unpacking the next archives while the one before them is packed (why in unpackahead.h).
#include "convert/unpackahead.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "convert/repackkinds.h"
#include "convert/zipname.h"
#include "dosshell/dosshell.h"
#include "dosshell/runcommand.h"
#include "dosshell/runnames.h"
#include "host/dospath.h"
#include "host/folderentries.h"
#include "host/heldfiles.h"
#include "host/hostfile.h"
#include "host/plainfile.h"
#include "host/scratchhome.h"
#include "host/writerprobe.h"
#include "zip/deflateahead.h"

namespace convert {

namespace {

// Unpacks kept ahead at once.
constexpr std::size_t depth = 4;

// Archives looked at in one go for an unpack ahead: those that cannot be unpacked now (missing,
// still being written, refused by their listing, too large) are passed over, as the pass will
// pass them over.
constexpr int archiveslooked = 4;

const std::string parent(dosshell::aheadfolder);

// deldir removes a folder or a link of that name, and nothing else.
void removefolder(const std::string& folder) {
  dosshell::runcommand(dosshell::deldircommand(folder));
}

// The files an unpack left, to be deflated for the pack while the conversions before it go on.
// Only the files are named: folders and anything else are not deflated, and a link is not
// followed when a file is opened.
void deflatefiles(const std::string& folder) {
  try {
    // Through the folder as it was opened, without a link followed on the way: below it every
    // name is the run's own (host/scratchhome.h), whatever anyone renames in the intake folder.
    host::result<host::file> opened = host::openfolder(folder);
    if (!opened) return;
    auto entries = host::entriesbelow(*opened);
    if (!entries) return;
    const std::string through = "/proc/self/fd/" + std::to_string(opened->fd());
    std::vector<std::string> files;
    for (const auto& e : *entries) {
      if (e.is == host::entrybelow::type::file) files.push_back(through + "/" + e.path);
    }
    // Opened before this returns, while the folder is; known by its DOS name for forgetting.
    zipfile::deflateahead(folder, files);
  } catch (const std::exception&) {
    // Out of memory: the pack deflates them.
  }
}

// The unpacks ahead's folder is missing, or a folder of this run's own: anything else (a file, a
// folder of another user's) is not emptied, nor unpacked into.
bool aheadfolderusable() {
  host::result<host::placed> at = host::placeof(parent);
  if (!at) return false;
  host::result<host::filefacts> there = host::entryfactsat(at->folder, at->name);
  return !there || host::isownfolder(*there);
}

}  // namespace

void removeleftahead() {
  host::outputtail unwanted;
  // The built-in deldir empties no folder of another user's, and removes a link itself.
  dosshell::execute(dosshell::deldircommand(parent), &unwanted);
  // With the scratch home, what a run before it left in the intake folder, when it is the run
  // user's own.
  if (host::inscratchhome(parent)) host::removeownfolder(parent);
}

unpackahead::unpackahead(upcoming next) : next_(std::move(next)) {
  // What a run stopped on the way left there is no unpack of anything this run can trust.
  if (next_) removefolder(parent);
}

unpackahead::~unpackahead() {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  forgettaken();
  for (const slot& s : slots_) {
    if (s.started) zipfile::forgetahead(s.folder);
  }
  if (made_ > 0) removefolder(parent);
}

void unpackahead::forgettaken() {
  if (!taken_.empty()) zipfile::forgetahead(taken_);
  taken_.clear();
}

void unpackahead::work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    auto waiting = [&] {
      return std::find_if(slots_.begin(), slots_.end(), [](const slot& s) { return !s.started; });
    };
    changed_.wait(hold, [&] { return stopping_ || waiting() != slots_.end(); });
    if (stopping_) return;
    // Only a slot that has not started, or has ended, is ever taken out of the queue, so this one
    // stays where it is while it is unpacked.
    slot& s = *waiting();
    s.started = true;
    std::string name = s.name, folder = s.folder, line = s.line;
    host::heldfile archive = s.file;
    hold.unlock();
    int status = -1;
    // The unpacker reads the archive this thread opened and looked at, whatever its name gives
    // by now.
    {
      host::holding held(name, archive);
      dosshell::runcommand(dosshell::mdcommand(parent));
      if (dosshell::runcommand(dosshell::mdcommand(folder)) == 0)
        status = dosshell::runcommand(line);
    }
    if (status == 0) deflatefiles(folder);
    hold.lock();
    s.status = status;
    s.done = true;
    changed_.notify_all();
  }
}

void unpackahead::dropoldest() {
  std::unique_lock<std::mutex> hold(lock_);
  if (slots_.empty()) return;
  changed_.wait(hold, [&] { return !slots_.front().started || slots_.front().done; });
  bool made = slots_.front().started;
  std::string folder = slots_.front().folder;
  slots_.pop_front();
  hold.unlock();
  if (made) {
    // What was deflated ahead of its files goes with it.
    zipfile::forgetahead(folder);
    removefolder(folder);
  }
}

void unpackahead::dropall() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (slots_.empty()) return;
    }
    dropoldest();
  }
}

bool unpackahead::settled(const std::string& name, const host::plainfile& held) {
  std::unique_lock<std::mutex> hold(lock_);
  auto of = [&](const slot& s) { return host::dosnameequal(s.name, name); };
  // An archive that was not foreseen leaves those foreseen alone; one that was shows that the
  // pass has passed over those before it.
  if (std::none_of(slots_.begin(), slots_.end(), of)) return false;
  while (!of(slots_.front())) {
    hold.unlock();
    dropoldest();
    hold.lock();
  }
  changed_.wait(hold, [&] { return slots_.front().done; });
  return slots_.front().status == 0 && host::unchangedsince(name, held, slots_.front().noted);
}

std::uint64_t unpackahead::unpackedfor(const std::string& name, const host::plainfile& held,
                                       const archive::content& expected) {
  return settled(name, held) ? unpackedbytes(expected) : 0;
}

bool unpackahead::takeinto(const std::string& name, const host::plainfile& held) {
  // What the conversion before did not pack of its unpack ahead is of no more use.
  forgettaken();
  if (!settled(name, held)) {
    // Its unpack failed or the file changed since: it goes, and the conversion unpacks afresh.
    bool foreseen = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      foreseen = !slots_.empty() && host::dosnameequal(slots_.front().name, name);
    }
    if (foreseen) dropoldest();
    return false;
  }
  std::string folder;
  {
    std::lock_guard<std::mutex> hold(lock_);
    folder = slots_.front().folder;
  }
  // A rename puts only a folder over the empty folder test: a link put in the place of the one
  // the unpack made is refused, and test never leads elsewhere.
  if (!host::renamefolder(folder, dosshell::scratchfolder)) {
    dropoldest();
    return false;
  }
  // What was deflated of its files stays for the pack, which finds them in test.
  taken_ = folder;
  std::lock_guard<std::mutex> hold(lock_);
  slots_.pop_front();  // its folder is test now
  return true;
}

std::optional<std::size_t> unpackahead::placeof(const std::string& name) {
  for (std::size_t at = from_;; ++at) {
    if (at == seen_.size()) {
      std::optional<std::string> more = next_ ? next_() : std::nullopt;
      if (!more) return std::nullopt;
      seen_.push_back(std::move(*more));
    }
    if (host::dosnameequal(seen_[at], name)) return at;
  }
}

void unpackahead::startafter(const std::string& name, std::uint64_t promised) {
  std::optional<std::size_t> at = next_ ? placeof(name) : std::nullopt;
  if (!at) return;
  from_ = *at;
  // Something else of the folder's name is no folder this run may empty or unpack into.
  if (!aheadfolderusable()) {
    dropall();
    return;
  }
  // Only this thread adds and removes slots, and their names and sizes never change: they are
  // read here without the lock, which guards the queue's changes and the worker's marks.
  // On from the last archive looked at while unpacks ahead wait; from name when none does.
  std::size_t next = (slots_.empty() ? *at : std::max(*at, lookedto_)) + 1;
  int looked = 0;
  for (; slots_.size() < depth && looked < archiveslooked; ++next) {
    if (next == seen_.size()) {
      std::optional<std::string> more = next_();
      if (!more) break;
      seen_.push_back(std::move(*more));
    }
    lookedto_ = next;
    const std::string& candidate = seen_[next];
    // Listed twice: the first time takes it away.
    auto same = [&](const slot& s) { return host::dosnameequal(s.name, candidate); };
    if (host::dosnameequal(candidate, name) || std::any_of(slots_.begin(), slots_.end(), same))
      continue;
    const repackkind* found = repackkindof(cataloguename(candidate).recognised);
    if (found == nullptr || found->list == nullptr) continue;
    ++looked;
    // As the pass will find it: a plain file, and nobody writing it. What is unpacked is this
    // open of it.
    host::result<host::heldfile> file = host::holdplain(candidate);
    if (!file || host::probewriters((*file)->handle) == host::writerstate::writing) continue;
    archive::listing listed = listingof(*found, candidate, **file);
    if (listed.refused != archive::refusal::none) continue;
    archive::content content = archive::contentof(listed);
    // Each unpack ahead of it may still write its files, its ZIP and the ZIP's copy.
    std::uint64_t ahead = promised;
    for (const slot& s : slots_) ahead += 3 * s.bytes;
    if (toolarge(content, ahead)) continue;

    std::string folder = parent + "\\" + std::to_string(++made_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      slots_.push_back({candidate, *file, (*file)->facts, folder,
                        unpackline(*found, candidate, folder), unpackedbytes(content)});
    }
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        // No thread to be had (a limit on them): the conversions unpack as they always did.
        std::lock_guard<std::mutex> hold(lock_);
        slots_.clear();
        return;
      }
    }
    changed_.notify_all();
  }
}

}  // namespace convert
