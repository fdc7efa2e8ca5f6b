// The ticket pass: each ticket's file is converted, catalogued and moved, and the ticket deleted.
#include "intake/ticketpass.h"

#include <cstdio>
#include <optional>
#include <string>

#include "convert/converttozip.h"
#include "host/dossearch.h"
#include "host/file.h"
#include "host/fileops.h"
#include "host/runcommand.h"
#include "host/textstream.h"
#include "intake/candidate.h"
#include "intake/dosname.h"
#include "intake/ticketlines.h"

namespace intake {

namespace {

constexpr const char* uploader = "SDS";

// Read whole, then closed, so the ticket is never renamed or deleted while open.
std::optional<ticket> readticketfile(const std::string& ticname) {
  std::optional<host::textstream> stream = host::textstream::open(ticname, false);
  if (!stream) return std::nullopt;
  std::optional<ticket> t =
      readticket([&stream](std::string& line) { return stream->readline(line, ticketreadlength); });
  stream->close();
  return t;
}

void setaside(const std::string& ticname) {
  std::string bad = std::string(ticketbasename(ticname)) + ".BAD";
  // An earlier ticket of that name is kept: this one stays as it is rather than replace it.
  if (host::isregularfile(bad) || host::isdirectory(bad)) return;
  host::runcommand(setasidecommand(ticname));
}

void handleticket(filebase::catalogue& base, const runfiles& own, const std::string& ticname) {
  // A ticket that cannot be read whole is left for a later run: the mailer may still write it.
  std::optional<ticket> t = readticketfile(ticname);
  if (!t) return;
  std::printf("\nProcessing TIC %s", ticname.c_str());

  // The ticket is the network's word: only a bare DOS name in this folder is looked for, so a
  // peer cannot steer a file elsewhere or a command line, and never a file of the run's own.
  std::string name = t->newfile;
  candidate found = isbaredosname(name) ? examinecandidate(name, own) : candidate{};
  if (found.state == candidatestate::absent || found.state == candidatestate::own) {
    setaside(ticname);
    std::printf("\nTicfile not found: %s", name.c_str());
    return;
  }
  // There, but not finished: the ticket stays for a later run.
  if (found.state == candidatestate::beingwritten) {
    reportbeingwritten(name);
    return;
  }

  // Unknown kind or a failed repack: ticket and file stay for a later run.
  convert::conversion converted = convert::converttozip(name);
  if (converted.recognised == convert::kind::none || !converted.succeeded) return;
  if (!sourceunchanged(converted, found.noted)) {
    undochangedrepack(converted, name);
    return;
  }

  base.notefilefacts(name);
  const std::string& newfile = name;
  if (base.findindexentry(newfile)) {
    base.closeindex();
    host::runcommand("erase " + newfile + " >NUL");
    removesourceifunchanged(converted, found.noted);
    host::removefile(ticname);
    return;
  }

  // The last look at a repack's source before its ZIP is catalogued.
  if (!sourceunchanged(converted, found.noted)) {
    base.closeindex();
    undochangedrepack(converted, newfile);
    return;
  }
  filebase::descriplines newdescrip{t->descrip, "", "", "", ""};
  // Only a catalogued file ends its ticket. Otherwise the ticket stays, naming a file that is
  // still there: a new ZIP that could not be catalogued gives way to its source.
  if (base.appendfile(newfile, areatag(t->ticarea), uploader, newdescrip) ==
      filebase::appendresult::catalogued) {
    removesourceifunchanged(converted, found.noted);
    host::removefile(ticname);
    return;
  }
  convert::undorepack(converted, newfile);
}

}  // namespace

void ticketpass(filebase::catalogue& base) { ticketpass(base, runfiles(base, nullptr)); }

void ticketpass(filebase::catalogue& base, const runfiles& own) {
  host::dossearch search("TK*.TIC");
  while (std::optional<std::string> ticname = search.next()) {
    // The ticket's own name goes into the rename command line; a name no DOS folder could hold
    // is passed over.
    if (!isbaredosname(*ticname)) continue;
    handleticket(base, own, *ticname);
  }
}

}  // namespace intake
