// The ticket pass: each ticket's file is checked against what the ticket says of it, converted,
// catalogued and moved, and the ticket deleted; set-aside tickets whose file has arrived since
// are handled the same way.
#include "intake/ticketpass.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "convert/converttozip.h"
#include "convert/unpackahead.h"
#include "convert/zipname.h"
#include "dosshell/runcommand.h"
#include "host/console.h"
#include "host/dossearch.h"
#include "host/file.h"
#include "host/filecrc.h"
#include "host/fileops.h"
#include "host/textstream.h"
#include "intake/candidate.h"
#include "intake/dosname.h"
#include "intake/ticketlines.h"

namespace intake {

namespace {

constexpr const char* uploader = "SDS";

// Where a ticket comes from: just arrived ("TK*.TIC"), or set aside by an earlier run because
// its file had not arrived ("TK*.BAD").
enum class origin { arrived, setaside };

// What the ticket says of its file, from its first ticketchecklength bytes.
std::optional<announcedfile> readannouncedfile(const std::string& ticname) {
  std::optional<host::file> f = host::openreadonly(ticname);
  if (!f) return std::nullopt;
  std::optional<std::uint64_t> length = host::filelength(*f);
  if (!length) return std::nullopt;
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(*length, ticketchecklength)),
                   '\0');
  std::optional<std::size_t> got =
      host::readat(*f, 0, std::as_writable_bytes(std::span<char>(head.data(), head.size())));
  if (!got) return std::nullopt;
  head.resize(*got);
  return readannounced(head, *length <= ticketchecklength && *got == *length);
}

// Read whole, then closed, so the ticket is never renamed or deleted while open. opened, when
// given, tells a ticket that could not be opened from one that ends before its fifth line.
std::optional<ticket> readticketfile(const std::string& ticname, bool* opened = nullptr) {
  std::optional<host::textstream> stream = host::textstream::open(ticname, false);
  if (opened != nullptr) *opened = stream.has_value();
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
  dosshell::runcommand(setasidecommand(ticname));
}

void keptforlater(const std::string& name, const std::string& difference) {
  host::ownline(name + ": " + difference + ": kept for a later run");
}

// The file as it lies in the intake folder, before any conversion, against what its ticket
// says of it; noted is what the look at it saw. A difference means a damaged file or one still
// arriving: one line says so, the file and the ticket stay, and a later run tries again. A value
// the ticket gives in a form that cannot be read proves nothing, so it counts as a difference too.
bool isasannounced(const std::string& name, const host::filefacts& noted,
                   const announcedfile& announced) {
  if (announced.size.made) {
    if (!announced.size.value) {
      keptforlater(name, "the ticket's Size cannot be read");
      return false;
    }
    if (noted.length != *announced.size.value) {
      char text[80];
      std::snprintf(text, sizeof text, "%" PRIu64 " bytes, ticket says %" PRIu64, noted.length,
                    *announced.size.value);
      keptforlater(name, text);
      return false;
    }
  }
  if (announced.crc.made) {
    if (!announced.crc.value) {
      keptforlater(name, "the ticket's Crc cannot be read");
      return false;
    }
    std::optional<std::uint32_t> crc = host::filecrc32(name);
    if (!crc) {
      keptforlater(name, "it cannot be read for its CRC");
      return false;
    }
    if (*crc != *announced.crc.value) {
      char text[80];
      std::snprintf(text, sizeof text, "CRC is %08" PRIX32 ", ticket says %08" PRIX64, *crc,
                    *announced.crc.value);
      keptforlater(name, text);
      return false;
    }
  }
  return true;
}

// True when the file base holds the name already.
bool isindexed(filebase::catalogue& base, const std::string& name) {
  bool found = base.findindexentry(name);
  base.closeindex();
  return found;
}

void handleticket(filebase::catalogue& base, const runfiles& own, convert::unpackahead& ahead,
                  const std::string& ticname, origin from) {
  // A ticket that cannot be read whole is left for a later run: the mailer may still write it.
  bool opened = false;
  std::optional<ticket> t = readticketfile(ticname, &opened);
  if (!t) {
    host::ownline(ticname + (opened ? " has fewer than five lines" : " cannot be read") +
                  ": left for a later run");
    return;
  }
  // The ticket is the network's word: only a bare DOS name in this folder is looked for, so a
  // peer cannot steer a file elsewhere or a command line, and never a file of the run's own.
  std::string name = t->newfile;
  candidate found = isbaredosname(name) ? examinecandidate(name, own) : candidate{};
  bool present = found.state != candidatestate::absent && found.state != candidatestate::own;
  // A set-aside ticket whose file is still missing: nothing to say, nothing to do. It is never
  // set aside again.
  if (from == origin::setaside && !present) return;
  host::print(host::linekind::message, "Processing TIC " + ticname);
  if (!present) {
    setaside(ticname);
    host::print(host::linekind::message, "Ticfile not found: " + name);
    return;
  }
  // There, but not finished: the ticket stays for a later run.
  if (found.state == candidatestate::beingwritten) {
    reportbeingwritten(name);
    return;
  }

  // Told before the file is read whole for its CRC, which every later run would do again: a kind
  // the conversion does not know (ticket and file stay untouched), and for a set-aside ticket a
  // file the file base holds already under the name it would be catalogued as (old news). Both
  // before the comment stamp writes into a ZIP or a repack makes a new one.
  convert::zipname target = convert::cataloguename(name);
  if (target.recognised == convert::kind::none) return;
  if (from == origin::setaside && isindexed(base, target.name)) {
    host::ownline(target.name + " is already in the file base: " + ticname + " kept");
    return;
  }
  std::optional<announcedfile> announced = readannouncedfile(ticname);
  if (!announced || !isasannounced(name, found.noted, *announced)) return;

  // A failed repack: ticket and file stay for a later run.
  convert::conversion converted = convert::converttozip(name, &ahead);
  if (!converted.succeeded) return;
  if (!sourceunchanged(converted, found.noted)) {
    undochangedrepack(converted, name);
    return;
  }

  base.notefilefacts(name);
  const std::string& newfile = name;
  if (base.findindexentry(newfile)) {
    if (from == origin::setaside) {
      // Catalogued by another node since the look above: an old ticket erases nothing.
      base.closeindex();
      convert::undorepack(converted, newfile);
      return;
    }
    if (!base.syncfound(newfile)) {
      convert::undorepack(converted, newfile);
      return;
    }
    dosshell::runcommand("erase " + newfile + " >NUL");
    finishrepack(converted, found.noted);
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
    finishrepack(converted, found.noted);
    host::removefile(ticname);
    return;
  }
  convert::undorepack(converted, newfile);
}

void passtickets(filebase::catalogue& base, const runfiles& own, convert::unpackahead& ahead,
                 const char* pattern, origin from) {
  host::dossearch search(pattern);
  while (std::optional<std::string> ticname = search.next()) {
    // The ticket's own name goes into the rename command line; a name no DOS folder could hold
    // is passed over.
    if (!isbaredosname(*ticname)) continue;
    handleticket(base, own, ahead, *ticname, from);
  }
}

// The files the tickets name, in the order the pass will come to them, from searches of their
// own, made when first asked for; for the unpack ahead.
convert::unpackahead::upcoming ticketednames() {
  struct searches {
    std::optional<host::dossearch> arrived, setaside;
  };
  auto state = std::make_shared<searches>();
  return [state]() -> std::optional<std::string> {
    if (!state->arrived) state->arrived.emplace("TK*.TIC");
    for (;;) {
      std::optional<std::string> ticname = state->arrived->next();
      if (!ticname) {
        if (!state->setaside) state->setaside.emplace("TK*.BAD");
        ticname = state->setaside->next();
      }
      if (!ticname) return std::nullopt;
      if (!isbaredosname(*ticname)) continue;
      std::optional<ticket> t = readticketfile(*ticname);
      if (t && isbaredosname(t->newfile)) return std::move(t->newfile);
    }
  };
}

}  // namespace

void ticketpass(filebase::catalogue& base, const runfiles& own, bool unpackahead) {
  convert::unpackahead ahead(unpackahead ? ticketednames() : nullptr);
  passtickets(base, own, ahead, "TK*.TIC", origin::arrived);
  // Then the tickets set aside because their file was missing, this run's among them: a file
  // that has arrived since is handled as if its ticket had just come.
  passtickets(base, own, ahead, "TK*.BAD", origin::setaside);
}

}  // namespace intake
