#pragma once
// Whether a file a list or a ticket names can be taken now: it is there, a plain file (no link,
// no second name of another file: host/plainfile.h), no file of the run's own, and nobody is
// still writing it. It is then held open, and taken through that open alone; what it looked like
// is noted, so that a repack's source can be seen to have changed before it is trusted or
// removed.

#include <string>
#include <string_view>

#include "convert/converttozip.h"
#include "host/filefacts.h"
#include "host/plainfile.h"
#include "intake/runfiles.h"

namespace intake {

enum class candidatestate {
  absent,        // no ordinary file this process may read
  own,           // one of the run's own files: it counts as not there
  refused,       // a link, or a file with another name too: left as it is, with a line
  unreadable,    // there, but it cannot be opened (no access, a failing disk): left, with a line
  beingwritten,  // another process holds it open for writing: left for a later run
  ready,
};

struct candidate {
  candidatestate state = candidatestate::absent;
  host::heldfile file;    // when ready: the file, held open
  host::filefacts noted;  // when ready or being written
  int refusal = 0;        // when refused: ELOOP for a link, EMLINK for more names; when
                          // unreadable, the open's errno
};

candidate examinecandidate(std::string_view dospath, const runfiles& own);

// The first look examinecandidate takes, alone: an ordinary file this process may read is there
// and is none of the run's own. For a file that is looked for but never taken.
bool isthere(std::string_view dospath, const runfiles& own);

// True when there was no repack, or when its source is still as noted, and still under its name:
// a source that changed was still being written, and a ZIP made from it is no copy of the
// finished file.
bool sourceunchanged(const convert::conversion& converted, const host::filefacts& noted);

// The source of a repack whose ZIP has found its place goes, unless it has changed since it was
// noted: then it stays, for the writer's bytes are in it alone, and a line says so. False, with a
// line that says why, when it cannot be removed: the caller leaves its entry or ticket for the
// next run, which finds the ZIP catalogued and removes the source then.
bool finishrepack(const convert::conversion& converted, const host::filefacts& noted);

// Gives up a repack whose source changed: the new ZIP goes, the source stays, and a line says
// that the file is left for a later run.
void undochangedrepack(const convert::conversion& converted, const std::string& newname);

// The console line for a file that is still being written.
void reportbeingwritten(std::string_view name);

// The console line for a file that is there but cannot be opened, with the reason.
void reportunreadable(std::string_view name, int why);

// The console line for a file that is no plain file, as openplain refused it (why): a link, a
// file of more names than this one, or (for FILES.BBS and tickets) anything else that is no
// ordinary file. It is left as it is, and nothing it leads to is opened.
void reportrefused(std::string_view name, int why);

}  // namespace intake
