// Unpacking the next archive while the one before it is packed (why in unpackahead.h).
#include "convert/unpackahead.h"

#include <utility>

#include "convert/repackkinds.h"
#include "convert/zipname.h"
#include "dosshell/runcommand.h"
#include "host/dospath.h"
#include "host/hostfile.h"
#include "host/writerprobe.h"

namespace convert {

namespace {

// Archives looked at for an unpack ahead after one that is converted: those that cannot be
// unpacked now (missing, still being written, refused by their listing, too large) are passed
// over, as the pass will pass them over.
constexpr int archiveslooked = 4;

const std::string folder(aheadfolder);

// deldir removes a folder or a link of that name, and nothing else.
void removefolder() { dosshell::runcommand("echo y | deldir " + folder); }

}  // namespace

unpackahead::unpackahead(upcoming next) : next_(std::move(next)) {
  // What a run stopped on the way left there is no unpack of anything this run can trust.
  if (next_) removefolder();
}

unpackahead::~unpackahead() { discard(); }

void unpackahead::discard() {
  if (unpacking_.joinable()) unpacking_.join();
  if (!current_.empty()) {
    removefolder();
    current_.clear();
  }
}

bool unpackahead::settled(const std::string& name) {
  if (current_.empty() || !host::dosnameequal(current_, name)) return false;
  if (unpacking_.joinable()) unpacking_.join();
  return status_ == 0 && host::unchangedsince(name, noted_);
}

std::uint64_t unpackahead::unpackedfor(const std::string& name, const archive::content& expected) {
  return settled(name) ? unpackedbytes(expected) : 0;
}

bool unpackahead::takeinto(const std::string& name) {
  // A rename puts only a folder over the empty folder test: a link put in the place of the one
  // the unpack made is refused, and test never leads elsewhere.
  bool usable = settled(name) && host::renamehostpath(host::mapdospath(folder), host::mapdospath("test"));
  if (usable) current_.clear();  // its folder is test now
  discard();
  return usable;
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
  // Something else of the folder's name is no folder this run may empty.
  std::optional<host::filefacts> there = host::factsof(folder);
  if (!at || (there && !there->directory)) {
    discard();
    return;
  }
  from_ = *at;
  int looked = 0;
  for (std::size_t next = *at + 1; looked < archiveslooked; ++next) {
    if (next == seen_.size()) {
      std::optional<std::string> more = next_();
      if (!more) break;
      seen_.push_back(std::move(*more));
    }
    const std::string& candidate = seen_[next];
    if (host::dosnameequal(candidate, name)) continue;  // listed twice: it will be gone
    const repackkind* found = repackkindof(cataloguename(candidate).recognised);
    if (found == nullptr || found->list == nullptr) continue;
    ++looked;
    // Under way already, after a conversion that unpacks nothing of its own (a text file).
    if (host::dosnameequal(current_, candidate)) return;
    // As the pass will find it: there, and nobody writing it.
    std::optional<host::namedfile> file = host::lookatfile(candidate);
    if (!file || host::probewriters(*file) == host::writerstate::writing) continue;
    archive::listing listed = listingof(*found, candidate);
    if (listed.refused != archive::refusal::none) continue;
    if (toolarge(archive::contentof(listed), promised)) continue;

    discard();
    current_ = candidate;
    noted_ = file->facts;
    status_ = -1;
    std::string line = unpackline(*found, candidate, folder);
    unpacking_ = std::thread([this, line = std::move(line)] {
      dosshell::runcommand("md " + folder);
      status_ = dosshell::runcommand(line);
    });
    return;
  }
  discard();
}

}  // namespace convert
