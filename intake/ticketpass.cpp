// The ticket pass: each ticket's file is checked against what the ticket says of it, converted,
// catalogued and moved, and the ticket deleted; set-aside tickets whose file has arrived since
// are handled the same way.
#include "intake/ticketpass.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "convert/unpackahead.h"
#include "convert/zipname.h"
#include "dosshell/runcommand.h"
#include "dosshell/runnames.h"
#include "host/console.h"
#include "host/dossearch.h"
#include "host/file.h"
#include "host/filecrc.h"
#include "host/fileops.h"
#include "host/plainfile.h"
#include "host/result.h"
#include "host/textstream.h"
#include "intake/candidate.h"
#include "intake/dosname.h"
#include "intake/takefile.h"
#include "intake/ticketlines.h"

namespace intake {

namespace {

constexpr const char* uploader = "SDS";

// Where a ticket comes from: just arrived ("TK*.TIC"), or set aside by an earlier run because
// its file had not arrived ("TK*.BAD").
enum class origin { arrived, setaside };

// A ticket as one plain open of it read it (host/plainfile.h), then closed, so the ticket is
// never renamed or deleted while open: its first five lines, and what its first
// ticketchecklength bytes say of its file.
struct ticketfile {
  std::optional<ticket> lines;             // nothing when it ends before its fifth line
  std::optional<announcedfile> announced;  // nothing when it cannot be read
  host::fileidentity identity;             // of the ticket read
};

// Nothing when the ticket cannot be opened as a plain file; with tell, a link or anything else
// that is no plain file says so in a line (a ticket being written, or gone, says nothing).
std::optional<ticketfile> readticketfile(const std::string& ticname, bool tell) {
  host::result<host::plainfile> opened = host::openplain(ticname);
  if (!opened) {
    int why = opened.error();
    if (tell && (why == ELOOP || why == EMLINK || why == EINVAL)) reportrefused(ticname, why);
    return std::nullopt;
  }
  ticketfile read;
  read.identity = opened->facts.identity;
  host::result<host::textstream> stream = host::textstream::over(*opened);
  if (stream) {
    read.lines = readticket(
        [&stream](std::string& line) { return stream->readline(line, ticketreadlength); });
  }
  std::uint64_t length = opened->facts.length;
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(length, ticketchecklength)),
                   '\0');
  host::result<std::size_t> got = host::readat(
      opened->handle, 0, std::as_writable_bytes(std::span<char>(head.data(), head.size())));
  if (got) {
    head.resize(*got);
    read.announced = readannounced(head, length <= ticketchecklength && *got == length);
  }
  return read;
}

void setaside(const std::string& ticname) {
  std::string bad = std::string(ticketbasename(ticname)) + ".BAD";
  // An earlier ticket of that name is kept: this one stays as it is rather than replace it.
  if (host::isregularfile(bad) || host::isdirectory(bad)) return;
  dosshell::runcommand(setasidecommand(ticname));
}

// A ticket is deleted once its file is catalogued; one that cannot be is told of, and the next
// run, finding its file catalogued, deletes it then. Only the ticket read goes: whatever took its
// name since stays.
void deleteticket(const std::string& ticname, const host::fileidentity& identity) {
  host::status deleted = host::removeif(ticname, identity);
  if (deleted) return;
  host::ownline(ticname + " could not be deleted (" + host::errortext(deleted.error()) +
                "): the next run deletes it");
}

// The file base holds the record this ticket makes: an earlier run catalogued its file and
// could not delete the ticket.
bool catalogued(filebase::catalogue& base, const ticket& t) {
  if (!isbaredosname(t.newfile)) return false;
  convert::zipname target = convert::cataloguename(t.newfile);
  if (target.recognised == convert::kind::none) return false;
  std::optional<filebase::filerecord> record = base.recordof(target.name);
  return record && filebase::madewith(*record, areatag(t.ticarea), uploader, t.descrip);
}

void keptforlater(const std::string& name, const std::string& difference) {
  host::ownline(name + ": " + difference + ": kept for a later run");
}

// The file as it lies in the intake folder, before any conversion, against what its ticket
// says of it; noted is what the look at it saw. A difference means a damaged file or one still
// arriving: one line says so, the file and the ticket stay, and a later run tries again. A value
// the ticket gives in a form that cannot be read proves nothing, so it counts as a difference too.
bool isasannounced(const std::string& name, const host::plainfile& file,
                   const announcedfile& announced) {
  const host::filefacts& noted = file.facts;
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
    host::result<std::uint32_t> crc = host::filecrc32(file.handle);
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
  return base.findindexentry(name).found();
}

void handleticket(filebase::catalogue& base, const runfiles& own, convert::unpackahead& ahead,
                  const std::string& ticname, origin from) {
  // A ticket that cannot be read whole is left for a later run: the mailer may still write it.
  std::optional<ticketfile> read = readticketfile(ticname, true);
  if (!read || !read->lines) return;
  const std::optional<ticket>& t = read->lines;
  auto endticket = [&] { deleteticket(ticname, read->identity); };
  // The ticket is the network's word: only a bare DOS name in this folder is looked for, so a
  // peer cannot steer a file elsewhere or a command line, and never a file of the run's own.
  std::string name = t->newfile;
  candidate found = isbaredosname(name) ? examinecandidate(name, own) : candidate{};
  bool present = found.state != candidatestate::absent && found.state != candidatestate::own;
  // A set-aside ticket whose file is still missing: nothing to say, nothing to do. It is never
  // set aside again.
  if (from == origin::setaside && !present) return;
  std::printf("\nProcessing TIC %s", ticname.c_str());
  if (!present && from == origin::arrived && catalogued(base, *t)) {
    endticket();
    return;
  }
  if (!present) {
    setaside(ticname);
    std::printf("\nTicfile not found: %s", name.c_str());
    return;
  }
  // There, but not finished: the ticket stays for a later run.
  if (found.state == candidatestate::beingwritten) {
    reportbeingwritten(name);
    return;
  }
  // A link, or a second name of another file: never taken, nor what it leads to opened; the
  // ticket stays.
  if (found.state == candidatestate::refused) {
    reportrefused(name, found.refusal);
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
  const std::optional<announcedfile>& announced = read->announced;
  if (!announced || !isasannounced(name, *found.file, *announced)) return;

  filebase::descriplines newdescrip{t->descrip, "", "", "", ""};
  howtotake how{areatag(t->ticarea), uploader, [&] { return std::optional(newdescrip); },
                from == origin::arrived};
  // Only a file that is catalogued, or found catalogued already, ends its ticket.
  if (takefile(base, name, found.file, ahead, how) != fate::waits) endticket();
}

void passtickets(filebase::catalogue& base, const runfiles& own, convert::unpackahead& ahead,
                 std::string_view pattern, origin from) {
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
    if (!state->arrived) state->arrived.emplace(dosshell::arrivedtickets);
    for (;;) {
      std::optional<std::string> ticname = state->arrived->next();
      if (!ticname) {
        if (!state->setaside) state->setaside.emplace(dosshell::setasidetickets);
        ticname = state->setaside->next();
      }
      if (!ticname) return std::nullopt;
      if (!isbaredosname(*ticname)) continue;
      std::optional<ticketfile> read = readticketfile(*ticname, false);
      if (read && read->lines && isbaredosname(read->lines->newfile))
        return std::move(read->lines->newfile);
    }
  };
}

}  // namespace

void ticketpass(filebase::catalogue& base, const runfiles& own, bool unpackahead) {
  convert::unpackahead ahead(unpackahead ? ticketednames() : nullptr);
  passtickets(base, own, ahead, dosshell::arrivedtickets, origin::arrived);
  // Then the tickets set aside because their file was missing, this run's among them: a file
  // that has arrived since is handled as if its ticket had just come.
  passtickets(base, own, ahead, dosshell::setasidetickets, origin::setaside);
}

}  // namespace intake
