// One file's road into the file base, for both passes.
#include "intake/takefile.h"

#include <cstdint>

#include "convert/converttozip.h"
#include "convert/zipname.h"
#include "host/console.h"
#include "intake/candidate.h"

namespace intake {

namespace {

// A repack of a file larger than this may take a good part of a second or more.
constexpr std::uint64_t largerepackbytes = 1024 * 1024;

}  // namespace

void settlebefore(filebase::catalogue& base, std::string_view name) {
  if (base.staging(name)) base.commitstaged();
}

void takefile(filebase::catalogue& base, std::string& name, const host::heldfile& held,
              convert::unpackahead& ahead, const howtotake& how) {
  auto ends = [&](fate end) { how.done(end, name); };
  std::optional<convert::zipname> as;
  if (how.catalogueas) as = convert::cataloguename(*how.catalogueas);
  // Nothing held: no plain file of the name is there (a list in another folder names it), and the
  // catalogue says so.
  const host::filefacts noted = held ? held->facts : host::filefacts{};
  // The group goes once it has waited long enough, and before a large repack, whose pack may
  // take long: what its files still wait for (their erase, their marks) is never long behind
  // them. A small repack joins the group.
  const convert::kind recognised = (as ? *as : convert::cataloguename(name)).recognised;
  const bool repack = recognised != convert::kind::zip && recognised != convert::kind::none;
  if (base.groupdue() || (repack && noted.length > largerepackbytes)) base.commitstaged();
  // A failed repack keeps the source, for a later run to try again.
  convert::conversion converted = convert::converttozip(name, held, &ahead, as ? &*as : nullptr);
  if (!converted.succeeded) return ends(fate::waits);
  if (!sourceunchanged(converted, noted)) {
    undochangedrepack(converted, name);
    return ends(fate::waits);
  }

  // What is catalogued is what the conversion left, as held: the upload, or the ZIP made of it.
  filebase::notedfile facts = base.notefilefacts(name, converted.file);
  // A repack's new ZIP has the record's name already; a ZIP taken under another keeps its own.
  filebase::indexlookup lookup = base.findindexentry(as ? as->name : name);
  // Each pass's mark is made only once the files are where it says, so a run killed on the way
  // leaves the file to the next run rather than a mark with a source nobody will look at again.
  if (lookup.found()) {
    bool erased = false;
    if (how.erasefound) {
      erased = base.erasefound(facts, std::move(lookup));
    } else {
      lookup.close();
    }
    if (!erased) {
      convert::undorepack(converted, name);
      return ends(fate::waits);
    }
    return ends(finishrepack(converted, noted) ? fate::foundthere : fate::waits);
  }

  std::optional<filebase::descriplines> lines = how.describe();
  // The last look at a repack's source before its ZIP is kept or catalogued: nothing made from
  // a file still being written is.
  if (!sourceunchanged(converted, noted)) {
    lookup.close();
    undochangedrepack(converted, name);
    return ends(fate::waits);
  }
  if (!lines) {
    lookup.close();
    // No description: the file waits, a repacked one as its new ZIP, which its entry no longer
    // names. Its source was seen unchanged just above.
    if (converted.source.empty()) {
      host::ownline(name + " has no description: left for a later run");
    } else if (convert::replacesource(converted, name)) {
      host::ownline(converted.source + " has no description: left as " + name +
                    " for a later listing");
    } else {
      host::ownline(converted.source + " has no description: left for a later run");
    }
    return ends(fate::waits);
  }
  auto appended = [converted, noted, name, done = how.done](filebase::appendresult result) {
    switch (result) {
      case filebase::appendresult::catalogued:
        return done(finishrepack(converted, noted) ? fate::catalogued : fate::waits, name);
      case filebase::appendresult::noterased:
        // Catalogued, but the intake file is still there: the next run finds it in the file base
        // and erases it then, its source with it.
        return done(fate::waits, name);
      default:
        // A new ZIP that could not be catalogued gives way to its source, so that what names the
        // file still names one that is there.
        convert::undorepack(converted, name);
        return done(fate::waits, name);
    }
  };
  base.stagefile(std::move(facts), std::move(lookup), how.tag, how.uploader, *lines, appended);
  if (base.groupdue()) base.commitstaged();
}

}  // namespace intake
