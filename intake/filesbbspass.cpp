// The FILES.BBS pass: every unhandled entry is checked, converted, catalogued and marked.
#include "intake/filesbbspass.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert/converttozip.h"
#include "convert/unpackahead.h"
#include "dosshell/runcommand.h"
#include "host/console.h"
#include "intake/candidate.h"
#include "intake/dosname.h"
#include "intake/filesbbslines.h"

namespace intake {

namespace {

constexpr char notthere = '@';
constexpr char alreadythere = '&';
constexpr char catalogued = '!';

// A line already read that the pass has still to handle, and the offset where it begins.
struct pendingline {
  std::string text;
  std::uint64_t offset = 0;
};

// The marker goes over the entry's first character and reading goes back to that line, so the
// continuation lines below it are passed over and a next entry that ended the gathering is
// read again.
void mark(host::textstream& list, std::uint64_t fpos, char marker) {
  list.writecharat(fpos, marker);
}

// Handles the entry line read at fpos. Returns the line that ended its gathering when the entry
// was left unmarked: reading did not go back, so that line is still to be handled.
std::optional<pendingline> handleentry(host::textstream& list, filebase::catalogue& base,
                                       const filesbbssettings& settings, const runfiles& own,
                                       convert::unpackahead& ahead, std::uint64_t fpos,
                                       const std::string& line) {
  std::optional<entryline> entry = splitentryline(withoutlineend(line));
  if (!entry) return std::nullopt;
  std::string newfile = std::move(entry->newfile);

  // Outside text must not steer a path or a command line: only a bare DOS name is looked for.
  if (!isbaredosname(newfile)) {
    mark(list, fpos, notthere);
    return std::nullopt;
  }
  // The list's folder tells whether the entry's file is there; the file taken is the one of that
  // name in the working directory, which must be no file of the run's own either. A directory
  // of that name is no file to catalogue, as a DOS open would tell. Without -b the two are one
  // file, looked at once; with it, nobody is asked about writers of a file that is not taken.
  candidate taken;
  bool listedthere = false;
  if (settings.fbbspath.empty()) {
    taken = examinecandidate(newfile, own);
    listedthere = taken.state != candidatestate::absent && taken.state != candidatestate::own;
  } else {
    listedthere = isthere(settings.fbbspath + newfile, own);
    if (listedthere) taken = examinecandidate(newfile, own);
  }
  if (!listedthere || taken.state == candidatestate::own) {
    mark(list, fpos, notthere);
    return std::nullopt;
  }
  // There, but not finished: the entry stays as it is for a later run.
  if (taken.state == candidatestate::beingwritten) {
    reportbeingwritten(newfile);
    return std::nullopt;
  }
  host::print(host::linekind::progress, newfile);
  // With -b, a file beside the list that is not in the intake folder: nothing to convert or take.
  if (taken.state == candidatestate::absent) {
    host::ownline("Not in the intake folder: " + newfile + " not catalogued");
    return std::nullopt;
  }

  // A failed repack keeps the source; the unmarked entry is tried again by a later run.
  convert::conversion converted = convert::converttozip(newfile, &ahead);
  if (!converted.succeeded) return std::nullopt;
  if (!sourceunchanged(converted, taken.noted)) {
    undochangedrepack(converted, newfile);
    return std::nullopt;
  }

  base.notefilefacts(newfile);
  // Each marker is written once the files are where it says, so a run killed on the way leaves
  // the entry to the next run rather than a marked entry with a source nobody will look at again.
  if (base.findindexentry(newfile)) {
    if (!base.syncfound(newfile)) {
      convert::undorepack(converted, newfile);
      return std::nullopt;
    }
    dosshell::runcommand("erase " + newfile + " >NUL");
    finishrepack(converted, taken.noted);
    mark(list, fpos, alreadythere);
    return std::nullopt;
  }

  std::uint64_t stopoffset = 0;
  std::optional<description> gathered =
      gatherdescription(entry->rest, [&list, &stopoffset](std::string& next) {
        stopoffset = list.tell();
        return list.readline(next, continuationreadlength);
      });
  auto stopped = [&]() -> std::optional<pendingline> {
    if (!gathered || !gathered->stopline) return std::nullopt;
    return pendingline{std::move(*gathered->stopline), stopoffset};
  };
  // The last look at a repack's source before its ZIP is kept or catalogued: nothing made from
  // a file still being written is.
  if (!sourceunchanged(converted, taken.noted)) {
    base.closeindex();
    undochangedrepack(converted, newfile);
    return stopped();
  }
  if (!gathered) {
    // No description: the entry waits, and a repacked file waits as its new ZIP, which the entry
    // no longer names. Its source was seen unchanged just above.
    base.closeindex();
    if (converted.source.empty()) {
      host::ownline(newfile + " has no description: left for a later run");
    } else if (convert::replacesource(converted, newfile)) {
      host::ownline(converted.source + " has no description: left as " + newfile +
                    " for a later listing");
    } else {
      host::ownline(converted.source + " has no description: left for a later run");
    }
    return std::nullopt;
  }

  // "!" only once the file is in the file base. Otherwise the entry stays as it was, naming a
  // file that is still there: a new ZIP that could not be catalogued gives way to its source.
  if (base.appendfile(newfile, settings.newtag, settings.source, gathered->lines) ==
      filebase::appendresult::catalogued) {
    finishrepack(converted, taken.noted);
    mark(list, fpos, catalogued);
    return std::nullopt;
  }
  convert::undorepack(converted, newfile);
  return stopped();
}

// The names of the entries still to come, in the order the pass will come to them, read from a
// stream of the list's own; for the unpack ahead.
convert::unpackahead::upcoming listednames(const host::textstream& list) {
  auto reader = std::make_shared<std::optional<host::textstream>>(list.reader());
  return [reader]() -> std::optional<std::string> {
    std::string line;
    while (*reader && (*reader)->readline(line, entryreadlength)) {
      if (!isentryline(line)) continue;
      std::optional<entryline> entry = splitentryline(withoutlineend(line));
      if (entry && isbaredosname(entry->newfile)) return std::move(entry->newfile);
    }
    return std::nullopt;
  };
}

}  // namespace

void filesbbspass(host::textstream& list, filebase::catalogue& base,
                  const filesbbssettings& settings, const runfiles& own) {
  convert::unpackahead ahead(settings.unpackahead ? listednames(list) : nullptr);
  std::optional<pendingline> pending;
  std::string line;
  for (;;) {
    std::uint64_t fpos = 0;
    if (pending) {
      line = std::move(pending->text);
      fpos = pending->offset;
      pending.reset();
    } else {
      fpos = list.tell();
      if (!list.readline(line, entryreadlength)) break;
    }
    if (!isentryline(line)) continue;
    pending = handleentry(list, base, settings, own, ahead, fpos, line);
  }
}

}  // namespace intake
