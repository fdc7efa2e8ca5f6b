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
#include <vector>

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
#include "intake/mailercopies.h"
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
  std::optional<ticket> lines;  // nothing when it ends before its fifth line
  announcedfile announced;
  host::fileidentity identity;  // of the ticket read
};

// Fails with the open's errno (ELOOP, EMLINK or EINVAL for what is no plain file) or a read's.
host::result<ticketfile> readticketfile(const std::string& ticname) {
  host::result<host::plainfile> opened = host::openplain(ticname);
  if (!opened) return host::failure{opened.error()};
  ticketfile read;
  read.identity = opened->facts.identity;
  host::result<host::textstream> stream = host::textstream::over(*opened);
  if (!stream) return host::failure{stream.error()};
  read.lines =
      readticket([&stream](std::string& line) { return stream->readline(line, ticketreadlength); });
  if (host::status lines = stream->readstate(); !lines) return host::failure{lines.error()};
  std::uint64_t length = opened->facts.length;
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(length, ticketchecklength)),
                   '\0');
  host::result<std::size_t> got = host::readat(
      opened->handle, 0, std::as_writable_bytes(std::span<char>(head.data(), head.size())));
  if (!got) return host::failure{got.error()};
  head.resize(*got);
  read.announced = readannounced(head, length <= ticketchecklength && *got == length);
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

// A ticket's Size and Crc, when it gives both in a form that can be read: what vouches for a file
// that stands under another name than the ticket's.
struct vouched {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
std::optional<vouched> vouchedby(const std::optional<announcedfile>& announced) {
  if (!announced || !announced->size.value || !announced->crc.value) return std::nullopt;
  return vouched{*announced->size.value, static_cast<std::uint32_t>(*announced->crc.value)};
}

// The first of a mailer's copies that is the file a ticket vouches for.
std::optional<std::string> vouchedcopy(const std::vector<std::string>& copies,
                                       const vouched& vouches) {
  for (const std::string& copy : copies) {
    // Read as any upload is, through one plain open: a link is never followed for its CRC.
    host::result<host::plainfile> opened = host::openplain(copy);
    if (!opened || opened->facts.length != vouches.size) continue;
    host::result<std::uint32_t> crc = host::filecrc32(opened->handle);
    if (crc && *crc == vouches.crc) return copy;
  }
  return std::nullopt;
}

// A file network's mailer stores a second file of a name under another one ("DUP.ZIP.1",
// "DUP.ZI0"); its ticket still says "File DUP.ZIP". The copy whose Size and Crc the ticket gives
// is its file, taken under the ticket's name. Without both in the ticket nothing is guessed: a
// line names what might be its file.
std::optional<std::string> findmailercopy(const std::string& ticname, const std::string& name,
                                          const std::optional<announcedfile>& announced,
                                          bool quiet) {
  std::vector<std::string> copies = mailercopies(name);
  if (copies.empty()) return std::nullopt;
  std::optional<vouched> vouches = vouchedby(announced);
  if (!vouches) {
    if (!quiet) {
      host::ownline(copies.front() + " may be " + ticname + "'s " + name +
                    ", but the ticket gives no Size and Crc to tell: left as it is");
    }
    return std::nullopt;
  }
  std::optional<std::string> copy = vouchedcopy(copies, *vouches);
  if (copy) host::ownline(*copy + " is " + ticname + "'s " + name + ": taken as " + name);
  return copy;
}

// The file stands under its ticket's name, but it is not the one its ticket gives the Size and
// Crc of (without telling so).
bool isanother(const host::plainfile& file, const std::optional<announcedfile>& announced) {
  std::optional<vouched> vouches = vouchedby(announced);
  if (!vouches) return false;
  if (file.facts.length != vouches->size) return true;
  host::result<std::uint32_t> crc = host::filecrc32(file.handle);
  return crc && *crc != vouches->crc;
}

// True when the file base holds the name already.
bool isindexed(filebase::catalogue& base, const std::string& name) {
  return base.findindexentry(name).found();
}

void handleticket(filebase::catalogue& base, const runfiles& own, convert::unpackahead& ahead,
                  const std::string& ticname, origin from) {
  // A ticket that cannot be read whole is left for a later run: the mailer may still write it.
  host::result<ticketfile> read = readticketfile(ticname);
  if (!read) {
    int why = read.error();
    if (why == ELOOP || why == EMLINK || why == EINVAL) {
      reportrefused(ticname, why);
    } else if (why != ENOENT) {
      host::ownline(ticname + " cannot be read (" + host::errortext(why) +
                    "): left for a later run");
    }
    return;
  }
  if (!read->lines) {
    host::ownline(ticname + " has fewer than five lines: left for a later run");
    return;
  }
  const std::optional<ticket>& t = read->lines;
  auto endticket = [&] { deleteticket(ticname, read->identity); };
  // A ticket for a file that waits in the group (a second ticket for it, or one for another
  // spelling): the first file's fate comes first.
  settlebefore(base, t->newfile);
  // The ticket is the network's word: only a bare DOS name in this folder is looked for, so a
  // peer cannot steer a file elsewhere or a command line, and never a file of the run's own.
  std::string name = t->newfile;
  bool bare = isbaredosname(name);
  candidate found = bare ? examinecandidate(name, own) : candidate{};
  auto ispresent = [&] {
    return found.state != candidatestate::absent && found.state != candidatestate::own;
  };
  const std::optional<announcedfile> announced = read->announced;
  // The file taken: the one of the ticket's name, or a mailer's copy of it taken under that name.
  std::string taken = name;
  std::optional<std::string> catalogueas;
  auto takecopy = [&](bool quiet) {
    std::optional<std::string> copy = findmailercopy(ticname, name, announced, quiet);
    if (!copy) return false;
    taken = *copy;
    catalogueas = name;
    found = examinecandidate(taken, own);
    return true;
  };
  // A set-aside ticket whose file is still missing: nothing to say, nothing to do. It is never
  // set aside again. One whose file has come under a mailer's other name takes it.
  if (from == origin::setaside && !ispresent()) {
    if (!bare || found.state == candidatestate::own || !takecopy(true) || !ispresent()) return;
  }
  host::print(host::linekind::message, "Processing TIC " + ticname);
  if (bare && !catalogueas) {
    // Missing, or another file under its name: the mailer may have stored it under another.
    if (found.state == candidatestate::absent ||
        (found.state == candidatestate::ready && isanother(*found.file, announced))) {
      takecopy(false);
    }
  }
  bool present = ispresent();
  if (!present && from == origin::arrived && catalogued(base, *t)) {
    endticket();
    return;
  }
  if (!present) {
    setaside(ticname);
    host::print(host::linekind::message, "Ticfile not found: " + name);
    return;
  }
  // There, but not finished: the ticket stays for a later run.
  if (found.state == candidatestate::beingwritten) {
    reportbeingwritten(taken);
    return;
  }
  // A link, or a second name of another file: never taken, nor what it leads to opened; the
  // ticket stays.
  if (found.state == candidatestate::refused) {
    reportrefused(name, found.refusal);
    return;
  }
  if (found.state == candidatestate::unreadable) {
    reportunreadable(taken, found.refusal);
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
  if (!isasannounced(taken, *found.file, *announced)) return;

  filebase::descriplines newdescrip{t->descrip, "", "", "", ""};
  howtotake how;
  how.tag = areatag(t->ticarea);
  how.uploader = uploader;
  how.describe = [&] { return std::optional(newdescrip); };
  how.erasefound = from == origin::arrived;
  how.catalogueas = catalogueas;
  // Only a file that is catalogued, or found catalogued already, ends its ticket.
  how.done = [ticname, identity = read->identity](fate end, const std::string&) {
    if (end != fate::waits) deleteticket(ticname, identity);
  };
  takefile(base, taken, found.file, ahead, how);
}

void passtickets(filebase::catalogue& base, const runfiles& own, convert::unpackahead& ahead,
                 std::string_view pattern, origin from) {
  host::dossearch search(pattern);
  if (host::status searched = search.searched(); !searched) {
    host::ownline("The intake folder could not be searched for " + std::string(pattern) + " (" +
                  host::errortext(searched.error()) + "): those not found wait for a later run");
  }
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
      host::result<ticketfile> read = readticketfile(*ticname);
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
  // Every file of the pass has its fate, and its ticket its end, before the pass ends.
  base.commitstaged();
}

}  // namespace intake
