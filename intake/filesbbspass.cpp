// The FILES.BBS pass: every unhandled entry is checked, converted, catalogued and marked.
#include "intake/filesbbspass.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert/unpackahead.h"
#include "convert/zipname.h"
#include "host/console.h"
#include "host/result.h"
#include "intake/candidate.h"
#include "intake/dosname.h"
#include "intake/filesbbslines.h"
#include "intake/takefile.h"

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

// The marker goes over the entry's first character; reading goes on where it is, as a file's
// marker may come once the pass has read well past its entry (its group committed later).
// A marker that cannot be written is told of; the entry then stays as it is, and the next run
// marks it as it finds it.
void mark(host::textstream& list, std::uint64_t fpos, char marker, std::string_view name) {
  host::status written = list.placecharat(fpos, marker);
  if (written) return;
  host::ownline(std::string("FILES.BBS: the mark ") + marker + " for " + std::string(name) +
                " could not be written (" + host::errortext(written.error()) + ")");
}

// Handles the entry line read at fpos. Returns the line that ended its gathering, which is
// still to be handled.
std::optional<pendingline> handleentry(host::textstream& list, filebase::catalogue& base,
                                       const filesbbssettings& settings, const runfiles& own,
                                       convert::unpackahead& ahead, std::uint64_t fpos,
                                       const std::string& line) {
  std::optional<entryline> entry = splitentryline(withoutlineend(line));
  if (!entry) return std::nullopt;
  std::string newfile = std::move(entry->newfile);

  // Outside text must not steer a path or a command line: only a bare DOS name is looked for.
  if (!isbaredosname(newfile)) {
    mark(list, fpos, notthere, newfile);
    return std::nullopt;
  }
  // A name listed twice, or the source of a repack that waits: its first file's fate comes first.
  settlebefore(base, newfile);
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
    // Gone, but the file base holds it: an earlier run catalogued it (or found it there) and
    // erased it, and its mark never reached the list.
    bool indexed =
        !listedthere && base.findindexentry(convert::cataloguename(newfile).name).found();
    mark(list, fpos, indexed ? alreadythere : notthere, newfile);
    return std::nullopt;
  }
  // There, but not finished: the entry stays as it is for a later run.
  if (taken.state == candidatestate::beingwritten) {
    reportbeingwritten(newfile);
    return std::nullopt;
  }
  // A link, or a second name of another file: never taken, nor what it leads to opened.
  if (taken.state == candidatestate::refused) {
    reportrefused(newfile, taken.refusal);
    return std::nullopt;
  }
  if (taken.state == candidatestate::unreadable) {
    reportunreadable(newfile, taken.refusal);
    return std::nullopt;
  }
  host::print(host::linekind::progress, newfile);
  // With -b, a file beside the list that is not in the intake folder: nothing to convert or take.
  if (taken.state == candidatestate::absent) {
    host::ownline("Not in the intake folder: " + newfile + " not catalogued");
    return std::nullopt;
  }

  // The description is read only once the name is known to be new, as the list is a queue and
  // a file the file base holds already is marked without one.
  std::uint64_t stopoffset = 0;
  std::optional<description> gathered;
  howtotake how;
  how.tag = settings.newtag;
  how.uploader = settings.source;
  how.describe = [&]() -> std::optional<filebase::descriplines> {
    gathered = gatherdescription(entry->rest, [&list, &stopoffset](std::string& next) {
      stopoffset = list.tell();
      return list.readline(next, continuationreadlength);
    });
    if (!gathered) return std::nullopt;
    return gathered->lines;
  };
  how.done = [&list, fpos](fate end, const std::string& name) {
    if (end == fate::catalogued) mark(list, fpos, catalogued, name);
    if (end == fate::foundthere) mark(list, fpos, alreadythere, name);
  };
  takefile(base, newfile, taken.file, ahead, how);
  // The line that ended the gathering is still to be handled, whatever the entry's mark.
  if (!gathered || !gathered->stopline) return std::nullopt;
  return pendingline{std::move(*gathered->stopline), stopoffset};
}

// The names of the entries still to come, in the order the pass will come to them, read from a
// stream of the list's own; for the unpack ahead.
convert::unpackahead::upcoming listednames(const host::textstream& list) {
  auto reader = std::make_shared<host::result<host::textstream>>(list.reader());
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
  // Every file of the pass has its fate, and its entry its mark, before the pass ends.
  base.commitstaged();
  // A read that failed ends the list early: what is behind it waits for a run that can read it.
  if (host::status read = list.readstate(); !read) {
    host::ownline("FILES.BBS could not be read on (" + host::errortext(read.error()) +
                  "): the entries behind offset " + std::to_string(list.tell()) +
                  " wait for a later run");
  }
}

}  // namespace intake
