// Whether a named file can be taken now, and what became of a repack's source meanwhile.
#include "intake/candidate.h"

#include <cerrno>
#include <optional>
#include <string>

#include "host/console.h"
#include "host/result.h"
#include "host/writerprobe.h"

namespace intake {

candidate examinecandidate(std::string_view dospath, const runfiles& own) {
  host::result<host::heldfile> opened = host::holdplain(dospath);
  if (!opened) {
    int why = opened.error();
    // Refused for another process's write lease: its holder is still writing the file.
    if (why == EWOULDBLOCK || why == EAGAIN) return {candidatestate::beingwritten, {}, {}, 0};
    // Nothing of the name, or a folder, a device, a FIFO: no file to take, as a DOS open tells.
    if (why == ENOENT || why == ENOTDIR || why == EISDIR || why == EINVAL) return {};
    // There, but not to be opened now: a later run tries again.
    if (why != ELOOP && why != EMLINK) return {candidatestate::unreadable, {}, {}, why};
    // A link or a second name of one of the run's own files counts as not there, as its own name
    // does. What a link leads to is only looked at, never opened.
    host::result<host::namedfile> entry = host::lookatentry(dospath);
    if (entry && own.isown(*entry)) return {candidatestate::own, {}, {}, 0};
    return {candidatestate::refused, {}, {}, why};
  }
  const host::heldfile& file = *opened;
  // The run's own files first: the run itself holds FILEBASE.DAT and FILES.BBS open for writing.
  if (own.isown({file->hostpath, file->facts, false})) return {candidatestate::own, {}, {}, 0};
  // Where the host cannot tell, the facts noted alone show a writer, by the changes it makes.
  if (host::probewriters(file->handle) == host::writerstate::writing) {
    return {candidatestate::beingwritten, {}, file->facts, 0};
  }
  return {candidatestate::ready, file, file->facts, 0};
}

bool isthere(std::string_view dospath, const runfiles& own) {
  host::result<host::namedfile> found = host::lookatfile(dospath);
  return found && !own.isown(*found);
}

bool sourceunchanged(const convert::conversion& converted, const host::filefacts& noted) {
  if (converted.source.empty()) return true;
  return converted.sourcefile &&
         host::unchangedsince(converted.source, *converted.sourcefile, noted);
}

bool finishrepack(const convert::conversion& converted, const host::filefacts& noted) {
  if (!sourceunchanged(converted, noted)) {
    host::ownline(converted.source + " changed while its ZIP was catalogued: kept");
    return true;
  }
  host::result<void> removed = convert::removesource(converted);
  if (!removed) {
    host::ownline(converted.source + " could not be removed after its ZIP was catalogued (" +
                  host::errortext(removed.error()) + "): the next run removes it");
  }
  return removed.has_value();
}

void undochangedrepack(const convert::conversion& converted, const std::string& newname) {
  convert::undorepack(converted, newname);
  reportbeingwritten(converted.source);
}

void reportbeingwritten(std::string_view name) {
  host::ownline(std::string(name) + " is still being written: left for a later run");
}

void reportunreadable(std::string_view name, int why) {
  host::ownline(std::string(name) + " cannot be read (" + host::errortext(why) +
                "): left for a later run");
}

void reportrefused(std::string_view name, int why) {
  const char* what = why == ELOOP    ? " is a link"
                     : why == EMLINK ? " has more than one name"
                                     : " is not a file";
  host::ownline(std::string(name) + what + ": left as it is");
}

}  // namespace intake
