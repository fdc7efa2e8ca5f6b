// Whether a named file can be taken now, and what became of a repack's source meanwhile.
#include "intake/candidate.h"

#include <optional>
#include <string>

#include "host/console.h"
#include "host/writerprobe.h"

namespace intake {

candidate examinecandidate(std::string_view dospath, const runfiles& own) {
  host::result<host::namedfile> found = host::lookatfile(dospath);
  if (!found) return {};
  // The run's own files first: the run itself holds FILEBASE.DAT and FILES.BBS open for writing.
  if (own.isown(*found)) return {candidatestate::own, found->facts};
  // Where the host cannot tell, the facts noted alone show a writer, by the changes it makes.
  if (host::probewriters(*found) == host::writerstate::writing) {
    return {candidatestate::beingwritten, found->facts};
  }
  return {candidatestate::ready, found->facts};
}

bool isthere(std::string_view dospath, const runfiles& own) {
  host::result<host::namedfile> found = host::lookatfile(dospath);
  return found && !own.isown(*found);
}

bool sourceunchanged(const convert::conversion& converted, const host::filefacts& noted) {
  return converted.source.empty() || host::unchangedsince(converted.source, noted);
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

}  // namespace intake
