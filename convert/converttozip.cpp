// Making sure a file is a ZIP carrying the board's comment.
#include "convert/converttozip.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/content.h"
#include "archive/listing.h"
#include "convert/repackkinds.h"
#include "convert/unpackahead.h"
#include "convert/zipname.h"
#include "dosshell/runcommand.h"
#include "dosshell/runnames.h"
#include "dosshell/statuses.h"
#include "dosshell/tools.h"
#include "host/console.h"
#include "host/dospath.h"
#include "host/file.h"
#include "host/filefacts.h"
#include "host/fileops.h"
#include "host/folderentries.h"
#include "host/heldfiles.h"
#include "host/plainfile.h"
#include "host/scratchhome.h"
#include "host/sync.h"
#include "zip/zipentries.h"
#include "zip/ziplayout.h"

namespace convert {

namespace {

// The last line of what a tool said that holds anything but blanks, without them.
std::string lastline(std::string_view said) {
  std::size_t end = said.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return "";
  std::size_t begin = said.find_last_of("\r\n", end);
  std::string_view line =
      said.substr(begin == std::string_view::npos ? 0 : begin + 1, end + 1 - (begin + 1));
  return std::string(line.substr(std::min(line.size(), line.find_first_not_of(" \t"))));
}

// The comment tool's exit status: 0 stamped, refusedstatus for an archive that does not hold
// together, anything else for a comment that could not be set. Such a ZIP is catalogued all the
// same, and a line says so, in the tool's own words where it said any: under the built-in
// interpreter nobody else hears them, and a comment file gone shows on every ZIP of the run.
int stampcomment(const std::string& name, const host::heldfile& file) {
  host::holding held(name, file);
  host::outputtail said;
  int status = dosshell::runcommand(dosshell::stampcommand(name), &said);
  if (status != 0 && status != dosshell::refusedstatus) {
    std::string words = lastline(said.text());
    host::ownline(name +
                  " not stamped: " + (words.empty() ? "the comment could not be set" : words));
  }
  return status;
}

// Why a ZIP as it arrived is not to be catalogued, or nullopt when it holds together: a broken
// download waits, unstamped, as an archive that cannot be converted does.
std::optional<std::string_view> unsound(const host::plainfile& zip) {
  host::result<zipfile::ziplayout> layout = zipfile::examinezip(zip.handle);
  if (!layout) return archive::reasontext(archive::refusal::unreadable);
  if (layout->is == zipfile::soundness::sound) return std::nullopt;
  return zipfile::soundnesstext(layout->is);
}

// True when nothing of another user's has the scratch folder's name: nothing, a link or a file
// (which deldir removes as such), or a folder of the run's own.
bool scratchnameisours() {
  host::result<host::placed> at = host::placeof(dosshell::scratchfolder);
  if (!at) return false;
  host::result<host::filefacts> there = host::entryfactsat(at->folder, at->name);
  return !there || !there->directory || host::isownfolder(*there);
}

// The scratch folder made afresh, empty, and held open; nothing when it cannot be. Under the
// built-in interpreter it lies in the run's own home (host/scratchhome.h). Under an outside one
// the name is looked up in the intake folder, where whoever writes it may have put a folder of
// their own there: such a folder is neither emptied nor used.
std::optional<host::file> freshscratch() {
  if (!scratchnameisours()) return std::nullopt;
  dosshell::runcommand(dosshell::deldircommand(dosshell::scratchfolder));
  if (dosshell::runcommand(dosshell::mdcommand(dosshell::scratchfolder)) != 0) return std::nullopt;
  host::result<host::file> made = host::openfolder(dosshell::scratchfolder);
  if (!made) return std::nullopt;
  host::result<host::filefacts> facts = host::factsof(*made);
  if (!facts || !host::isownfolder(*facts)) return std::nullopt;
  // Left-overs in the scratch folder would end up in the new archive.
  host::result<std::vector<host::entrybelow>> left = host::entriesin(*made);
  if (!left || !left->empty()) return std::nullopt;
  return std::move(*made);
}

// True while the scratch folder's name still gives the folder held: under an outside
// interpreter, which finds the folder by its name, anything put in its place since is no folder
// of this conversion's.
bool stillscratch(const host::file& folder) {
  host::result<host::placed> at = host::placeof(dosshell::scratchfolder);
  if (!at) return false;
  host::result<host::filefacts> named = host::entryfactsat(at->folder, at->name);
  host::result<host::filefacts> held = host::factsof(folder);
  return named && held && named->samefile(*held);
}

// What the unpack left in the scratch folder; nullopt when it left a link or device (or the
// folder cannot be read), which no listing promises.
std::optional<archive::content> scratchcontent(const host::file& folder) {
  auto entries = host::entriesbelow(folder);
  if (!entries) return std::nullopt;
  archive::content found;
  for (const auto& e : *entries) {
    switch (e.is) {
      case host::entrybelow::type::file: found.addfile(e.path, e.size); break;
      case host::entrybelow::type::folder: found.addfolder(e.path); break;
      case host::entrybelow::type::other: return std::nullopt;
    }
  }
  return found;
}

// What a ZIP holds; nullopt when it does not open as a sound ZIP.
std::optional<archive::content> zipcontent(const host::file& zip) {
  auto entries = zipfile::zipentries(zip);
  if (!entries) return std::nullopt;
  archive::content found;
  for (const auto& e : *entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      found.addfolder(std::string_view(e.name).substr(0, e.name.size() - 1));
    } else {
      found.addfile(e.name, e.size);
    }
  }
  return found;
}

bool holdsthesame(const std::optional<archive::content>& found, const archive::content& expected) {
  return found && archive::compare(expected, *found) == archive::comparison::same;
}

// True when the file holds no byte but zero: what a power cut leaves of a file whose data never
// reached the disk, empty or of its length.
bool holdsnothing(const host::file& f) {
  std::vector<std::byte> block(65536);
  for (std::uint64_t at = 0;;) {
    auto got = host::readat(f, at, block);
    if (!got) return false;
    if (*got == 0) return true;
    if (std::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got),
                    [](std::byte b) { return b != std::byte{0}; })) {
      return false;
    }
    at += *got;
  }
}

// What a power cut may leave of a ZIP that an earlier run packed from this source when its pack
// was not synced (an outside packer's): nothing at all, or the archive's beginning without its
// central directory, whose first member is one the source lists.
bool cutshort(const host::file& zip, const archive::content& expected) {
  if (holdsnothing(zip)) return true;
  if (zipcontent(zip)) return false;  // a whole ZIP of other members: the board's own
  std::optional<std::string> first = zipfile::firstlocalname(zip);
  if (!first) return false;
  archive::content member;
  if (first->back() == '/') {
    member.addfolder(std::string_view(*first).substr(0, first->size() - 1));
    return !member.folders().empty() && expected.folders().contains(*member.folders().begin());
  }
  member.addfile(*first, 0);
  return expected.files().contains(member.files().begin()->first);
}

// The new ZIP as the pack left it: the built-in pkzip hands over the file it wrote; what an
// outside packer left is opened as a plain file, which nothing put at its name can pass for.
host::result<host::heldfile> madezip(const std::string& newname) {
  host::result<host::plainfile> made = host::takehandover(newname);
  if (!made) made = host::openplain(newname);
  if (!made) return host::failure{made.error()};
  return host::share(std::move(*made));
}

}  // namespace

conversion converttozip(std::string& name, const host::heldfile& held, unpackahead* ahead,
                        const zipname* as) {
  zipname target = as != nullptr ? *as : cataloguename(name);
  if (target.recognised == kind::none) return {kind::none, true, {}, {}, held};
  if (target.recognised == kind::zip) {
    std::optional<std::string_view> why =
        held ? unsound(*held) : archive::reasontext(archive::refusal::unreadable);
    // The stamp looks again: what changed since is not stamped either.
    if (!why && stampcomment(name, held) == dosshell::refusedstatus) why = "damaged";
    if (why) {
      host::ownline(name + " kept: " + std::string(*why));
      return {kind::zip, false, {}, {}, {}};
    }
    return {kind::zip, true, {}, {}, held};
  }
  const repackkind* found = repackkindof(target.recognised);

  host::print(host::linekind::message, "Converting " + std::string(found->text) + " to ZIP");
  // A refused or failed conversion says in one line which file stays, and why.
  auto kept = [&](std::string_view why) {
    host::ownline(name + " kept: " + std::string(why));
    return conversion{found->recognised, false, {}, {}, {}};
  };
  // The archive's own listing decides what the unpack must yield; an archive it refuses (one
  // volume of a set, encrypted, damaged, unsafe names) is never unpacked.
  archive::listing listed =
      held ? listingof(*found, name, *held) : archive::listing{archive::refusal::unreadable, {}};
  if (listed.refused != archive::refusal::none) return kept(archive::reasontext(listed.refused));
  archive::content expected = archive::contentof(listed);
  // An unpack made ahead of this archive already takes its room on the disk.
  std::uint64_t madeahead = ahead != nullptr ? ahead->unpackedfor(name, *held, expected) : 0;
  if (std::optional<std::string> why = toolarge(expected, 0, madeahead)) {
    host::ownline(name + " kept: " + *why);
    return conversion{found->recognised, false, {}, {}, {}};
  }

  const std::string& newname = target.name;
  // What is there under the new name is looked at as it is, never through a link.
  host::result<host::filefacts> there = host::entryfactsof(newname);
  if (there && there->directory) return kept("a folder named " + newname + " is in the way");
  if (there) {
    // The same members as the archive lists: what an earlier run made of this archive before it
    // was stopped, or what a power cut left of it. It is made afresh, since names and sizes
    // cannot tell whether the source was replaced since. Anything else of that name is the
    // board's own (a link or a file of more names among them), and both files stay.
    host::result<host::heldfile> earlier = host::holdplain(newname);
    if (!earlier || (!holdsthesame(zipcontent((*earlier)->handle), expected) &&
                     !cutshort((*earlier)->handle, expected))) {
      return kept("a ZIP named " + newname + " is there already");
    }
    if (!host::removeif(newname, (*earlier)->facts.identity))
      return kept("an earlier run's " + newname + " cannot be removed");
  }

  std::optional<host::file> scratch = freshscratch();
  if (!scratch) {
    return kept("the scratch folder " + std::string(dosshell::scratchfolder) +
                " could not be emptied");
  }
  // The source stays until its replacement exists and has found its place, so a failed unpack or
  // pack, or a run killed on the way, loses nothing.
  // What the unpacker said goes nowhere, but a line of it may say why it failed.
  host::outputtail said;
  bool takenahead = ahead != nullptr && found->list != nullptr && ahead->takeinto(name, *held);
  if (takenahead) {
    // The unpack made ahead is the scratch folder now.
    host::result<host::file> taken = host::openfolder(dosshell::scratchfolder);
    if (!taken) return kept("not every member was unpacked");
    scratch = std::move(*taken);
  }
  // The next archives are unpacked while this one is unpacked, packed and catalogued, where their
  // files leave room for this one's files (unless they were unpacked ahead), its ZIP and the ZIP's
  // copy in the upload folder (each at worst as large as the files it is made of).
  if (ahead != nullptr) ahead->startafter(name, (takenahead ? 2 : 3) * unpackedbytes(expected));
  int status = 0;
  if (!takenahead) {
    host::holding source(name, held);
    if (!stillscratch(*scratch)) {
      return kept("the scratch folder " + std::string(dosshell::scratchfolder) +
                  " could not be emptied");
    }
    status = dosshell::runcommand(unpackline(*found, name, dosshell::scratchfolder), &said);
  }
  if (status != 0) {
    std::string note = dosshell::failurenote(said.text());
    return kept(note.empty() ? "the unpacker failed" : "the unpacker failed: " + note);
  }
  // Every file the archive lists, at its path and of its size, and nothing else.
  std::optional<archive::content> unpacked = scratchcontent(*scratch);
  archive::comparison unpack =
      unpacked ? archive::compare(expected, *unpacked) : archive::comparison::unexpected;
  if (unpack == archive::comparison::unexpected)
    return kept("the unpack left what the archive does not list");
  if (unpack == archive::comparison::missing) return kept("not every member was unpacked");

  host::print(host::linekind::message, "New ZIP filename " + newname);
  if (!stillscratch(*scratch) || dosshell::runcommand(dosshell::packcommand(newname)) != 0) {
    host::takehandover(newname);
    host::removefile(newname);
    return kept("the new ZIP could not be written");
  }
  host::result<host::heldfile> made = madezip(newname);
  if (!made) {
    host::removefile(newname);
    return kept("the new ZIP could not be written");
  }
  if (!holdsthesame(zipcontent((*made)->handle), expected)) {
    host::removeif(newname, (*made)->facts.identity);
    return kept("the new ZIP does not hold every member");
  }
  // An archive whose comment could not be set is catalogued all the same; one that the stamp
  // finds damaged is not.
  if (stampcomment(newname, *made) == dosshell::refusedstatus) {
    host::removeif(newname, (*made)->facts.identity);
    return kept("the new ZIP is damaged");
  }
  conversion done{found->recognised, true, name, held, *made};
  name = newname;
  return done;
}

void removescratch() {
  if (scratchnameisours()) dosshell::runcommand(dosshell::deldircommand(dosshell::scratchfolder));
  if (host::inscratchhome(dosshell::scratchfolder)) host::removeownfolder(dosshell::scratchfolder);
}

host::status removesource(const conversion& converted) {
  if (converted.source.empty()) return {};
  // Only the source that was converted: whatever took its name since stays.
  if (converted.sourcefile) {
    return host::removeif(converted.source, converted.sourcefile->facts.identity);
  }
  return host::removefile(converted.source);
}

bool replacesource(const conversion& converted, const std::string& newname) {
  if (converted.source.empty()) return true;
  // An outside packer may have left the ZIP unsynced: a power cut after the source's removal
  // would then leave neither. The pack renamed it here from the scratch folder, and a rename
  // between folders is durable only once both are synced.
  if (!converted.file) return false;
  host::result<host::filefacts> named = host::entryfactsof(newname);
  if (!named || !named->samefile(converted.file->facts))
    return false;  // another file took its name
  if (!host::syncdata(converted.file->handle)) return false;
  host::result<host::file> folder = host::openfolder(dosshell::scratchfolder);
  if (!folder && folder.error() != ENOENT) return false;
  if (folder && !host::syncfolder(*folder)) return false;
  if (!host::syncfolder("")) return false;
  return removesource(converted).has_value();
}

void undorepack(const conversion& converted, const std::string& newname) {
  if (converted.source.empty() || newname == converted.source || !converted.file) return;
  // Only the ZIP this conversion made.
  host::removeif(newname, converted.file->facts.identity);
}

}  // namespace convert
