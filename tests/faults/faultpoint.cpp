/*
 * Fills a board with a fixed set of uploads, runs stowit on it with one file call made to fail,
 * and judges what is left on disk. runpoint drives this: the traced run, a check that nothing is
 * lost, a look at the console, a plain run, then both checks again. The checkers share only the
 * board and the upload list made by fill, and each reads the file base afresh, so their place
 * between the runs decides what they see. They return problems instead of asserting, which lets
 * the caller weigh them against a list of known ones.
 */
#include "tests/faults/faultpoint.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "tests/load/loadboard.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipread.h"

namespace faulttest {

namespace fs = std::filesystem;
using faultboard::upload;
using testsupport::board;
using testsupport::readfile;
using testsupport::writefile;

// The test writes these words as the first field of its failure keys and matches them against the
// known list, so changing one breaks those matches.
const char* nameof(interpreter how) { return how == interpreter::builtin ? "builtin" : "comspec"; }
// GoogleTest finds this overload by argument lookup and prints the word instead of a bare enum
// value.
void PrintTo(interpreter how, std::ostream* out) { *out << nameof(how); }

// Each upload gives the name it arrives under, the name it is catalogued under, its bytes, the
// members it must hold and its ticket, if any. The files are written while this list is built, so
// the board and the expectations come from the same values.
std::vector<upload> fill(const board& b) {
  // One member list serves the LZH, the ARJ and the ARC, so the three fixtures must keep the same
  // two members.
  const faultboard::members packed{{"DATA.BIN", faultboard::fixturebytes("DATA.BIN")},
                                   {"README.TXT", faultboard::fixturebytes("README.TXT")}};
  std::vector<upload> uploads;
  auto put = [&](const std::string& name, const std::string& bytes) {
    writefile(b.intake() / name, bytes);
    return bytes;
  };
  // The bytes are read back from disk because makezip produces them, and wholein compares the
  // arrived file with them byte for byte.
  auto zip = [&](const std::string& name, const std::string& member, const std::string& text) {
    loadtest::makezip(b.intake() / name, member, text);
    return readfile(b.intake() / name);
  };
  const std::string rules = "Be kind to the sysop.\r\n";
  uploads.push_back({"LISTED.ZIP",
                     "LISTED.ZIP",
                     zip("LISTED.ZIP", "LISTED.TXT", "A listed ZIP's only member\r\n"),
                     {{"LISTED.TXT", "A listed ZIP's only member\r\n"}},
                     ""});
  // The two names differ here, so the checks look in the intake folder for both the archive that
  // came and the ZIP made from it.
  uploads.push_back({"GAMES.LZH", "GAMES.ZIP",
                     put("GAMES.LZH", faultboard::fixturebytes("LH5.LZH")), packed, ""});
  uploads.push_back({"TOOL.ARJ", "TOOL.ZIP",
                     put("TOOL.ARJ", faultboard::fixturebytes("METHOD1.ARJ")), packed, ""});
  uploads.push_back(
      {"RULES.TXT", "RULES.ZIP", put("RULES.TXT", rules), {{"RULES.TXT", rules}}, ""});
  // Each name starts its line and is followed by a space: unfinished finds an entry by that space
  // and reads the mark from the place of the name's first letter.
  writefile(b.intake() / "FILES.BBS",
            "LISTED.ZIP  A listed ZIP\r\n"
            "GAMES.LZH   Games packed with LHarc\r\n"
            "TOOL.ARJ    A tool packed with ARJ\r\n"
            "            and its second line\r\n"
            "RULES.TXT   The board's rules\r\n");
  // An upload with a ticket is left out of FILES.BBS, and the ticket name makes unfinished check
  // the ticket instead of an entry's mark.
  uploads.push_back({"OLD.ARC", "OLD.ZIP", put("OLD.ARC", faultboard::fixturebytes("PACKED.ARC")),
                     packed, "TK000001.TIC"});
  uploads.push_back({"NEWS.ZIP",
                     "NEWS.ZIP",
                     zip("NEWS.ZIP", "NEWS.TXT", "This week's news\r\n"),
                     {{"NEWS.TXT", "This week's news\r\n"}},
                     "TK000002.TIC"});
  // The File line must give the name the upload arrives under, or the ticket belongs to no file on
  // the board.
  put("TK000001.TIC",
      "Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/3\r\nFile OLD.ARC\r\nDesc Old sources\r\n");
  put("TK000002.TIC",
      "Area FIDONEWS\r\nOrigin 1:2/3\r\nFrom 1:2/3\r\nFile NEWS.ZIP\r\nDesc This week's news\r\n");
  return uploads;
}

namespace {

std::map<std::string, std::optional<std::string>> stowitenv(const board& b, interpreter how) {
  auto env = loadtest::stowitenv(b.root());
  if (how == interpreter::comspec) env["COMSPEC"] = testsupport::executable("dosshell").string();
  // A sanitized run's leak check cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept and this one goes last. With the variable unset the value is
  // ":detect_leaks=0".
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  return env;
}

// A rename is reported as two paths joined by a comma, so each part is cut by itself: with root
// /tmp/b, "/tmp/b/intake/A,/tmp/b/tarn/B" becomes "intake/A,tarn/B". The slash in the test keeps
// /tmp/b2/A as it is.
std::string relative(const std::string& path, const std::string& root) {
  std::string out;
  std::istringstream parts(path);
  for (std::string one; std::getline(parts, one, ',');) {
    if (!out.empty()) out += ',';
    out += one.starts_with(root + "/") ? one.substr(root.size() + 1) : one;
  }
  return out;
}

// The link itself is looked at, not its target, so a dangling link counts as there. So does a path
// whose status cannot be read, since only not_found means gone.
bool there(const fs::path& p) {
  std::error_code e;
  return fs::symlink_status(p, e).type() != fs::file_type::not_found;
}

// The file as it came, or a ZIP holding its members (a ZIP is stamped where it lies).
bool wholein(const fs::path& file, const upload& u) {
  std::error_code e;
  if (!fs::is_regular_file(file, e)) return false;
  if (file.filename() == u.arrives && readfile(file) == u.bytes) return true;
  // An upload with no members listed can be whole only by its bytes; otherwise an archive read as
  // empty would match it.
  return !u.held.empty() && faultboard::heldby(file, u) == u.held;
}

// The live record of a name, if there is one.
const filebase::filerecord* liverecord(const loadtest::filebasecontent& base,
                                       const std::string& name) {
  // The first match wins when a name is live twice. The pointer leads into base.records, so base
  // must outlive it.
  for (const auto& r : base.records)
    if (r.deleteflag == 0 && r.file.view() == name) return &r;
  return nullptr;
}

}  // namespace

tracedrun runtraced(const board& b, interpreter how, const std::string& callclass, long n,
                    const std::string& error) {
  // The tracer gets the resolved path, and relative later strips that same string from the paths
  // reported.
  const std::string root = fs::canonical(b.root()).string();
  const fs::path report = b.root() / "trace.txt";
  std::vector<std::string> argv{testsupport::executable("faulttrace").string(), "--under", root,
                                "--report", report.string()};
  if (!callclass.empty()) {
    // Without a class no --fail is given, so the tracer only counts.
    for (const std::string& a : {std::string("--fail"), callclass, std::to_string(n), error})
      argv.push_back(a);
  }
  argv.push_back(testsupport::executable("stowit").string());
  tracedrun traced;
  traced.run = testsupport::run(argv, b.intake(), stowitenv(b, how));
  std::istringstream lines(readfile(report));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what, cls;
    long count = 0;
    // A report line such as "count writes 42" fills counts; "failed writes 3 pwrite64 PATH" has
    // two more words, read below. Words end at blanks, so a path holding one would be cut short.
    words >> what >> cls >> count;
    if (what == "count") traced.counts[cls] = count;
    if (what == "failed") {
      traced.reached = true;
      std::string path;
      words >> traced.syscall >> path;
      traced.path = relative(path, root);
    }
  }
  // The report lies in the board's root, where unfinished calls anything but intake and tarn
  // stray, so it must go before the checks.
  fs::remove(report);
  return traced;
}

// Folder and environment are those of the traced run, so the two differ only by the tracer.
testsupport::runresult rununtraced(const board& b, interpreter how) {
  return testsupport::run({testsupport::executable("stowit").string()}, b.intake(),
                          stowitenv(b, how));
}

std::vector<std::string> consolelines(const std::string& output, const fs::path& root) {
  std::vector<std::string> lines;
  auto keep = [&](std::string line) {
    if (line.empty()) return;
    // The board's folder differs from run to run; an outside tool may name it.
    const std::string folder = root.string();
    // The loop ends because BOARD does not contain the folder's path. The root must not be empty,
    // as an empty string is found on every pass.
    for (std::size_t at; (at = line.find(folder)) != std::string::npos;)
      line.replace(at, folder.size(), "BOARD");
    lines.push_back(line);
  };
  std::string line;
  for (char c : output) {
    if (c == '\n' || c == '\r') {
      keep(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Text after the last line break is a line too.
  keep(line);
  return lines;
}

std::vector<problem> lostfiles(const board& b, const std::vector<upload>& uploads) {
  std::vector<problem> problems;
  const loadtest::filebasecontent base = loadtest::readfilebase(b.files());
  for (const upload& u : uploads) {
    if (wholein(b.intake() / u.arrives, u)) continue;
    if (u.catalogued != u.arrives && wholein(b.intake() / u.catalogued, u)) continue;
    const fs::path stored = b.download() / u.catalogued;
    const filebase::filerecord* record = liverecord(base, u.catalogued);
    // The order matters: wholein has shown that the file exists before file_size, which throws on
    // a missing one, is called.
    if (record != nullptr && wholein(stored, u) && fs::file_size(stored) == record->filesize)
      continue;
    problems.push_back({"lost", u.arrives + " is whole nowhere: not in the intake folder, nor " +
                                    (record != nullptr ? "stored whole under its record"
                                                       : "under a live record")});
  }
  return problems;
}

// The file base is checked first, then each upload, then stray files, and fbcat last, because its
// expected verdict depends on the problems already found.
std::vector<problem> unfinished(const board& b, const std::vector<upload>& uploads) {
  std::vector<problem> problems;
  auto add = [&](const char* check, const std::string& detail) {
    problems.push_back({check, detail});
  };
  const loadtest::filebasecontent base = loadtest::readfilebase(b.files());

  // The file base itself.
  if (base.datlength % filebase::filerecordsize != 0)
    add("torn", "FILEBASE.DAT is " + std::to_string(base.datlength) + " bytes");
  // A remainder means that a record was written only in part.
  for (const auto& [index, length] : base.indexlengths)
    if (length % filebase::fileindexrecordsize != 0)
      add("torn", index + " is " + std::to_string(length) + " bytes");
  std::vector<bool> named(base.records.size(), false);
  std::map<std::string, int> indexedas;  // name -> its record
  for (const auto& [index, e] : base.entries) {
    const std::string file = e.file.str();
    // An index is named FILEBASE. and one character, which stands at position 9 and must be the
    // first letter of its names: GAMES.ZIP belongs in FILEBASE.G.
    if (file.empty() || file[0] != index[9]) add("entry", index + " holds " + file);
    if (!indexedas.emplace(file, e.record).second) add("entry", file + " has two entries");
    // The number is checked before it is used as a subscript. The bad entry stays in indexedas,
    // which is why the upload loop checks the range again.
    if (e.record < 0 || static_cast<std::size_t>(e.record) >= base.records.size()) {
      add("entry", file + " names record " + std::to_string(e.record) + ", which does not exist");
      continue;
    }
    const auto& r = base.records[static_cast<std::size_t>(e.record)];
    if (r.file.view() != file)
      add("entry", file + " names record " + std::to_string(e.record) + ", of " + r.file.str());
    // Marked even when the names differ, so a record reached by a wrong entry is not reported as
    // unindexed as well.
    named[static_cast<std::size_t>(e.record)] = true;
  }
  std::map<std::string, std::size_t> live;
  // This is no problem of its own here; it only tells the fbcat comparison below that a complaint
  // is due. The upload loop reports the stored copy of each upload.
  bool storedwrong = false;
  for (std::size_t n = 0; n < base.records.size(); ++n) {
    const auto& r = base.records[n];
    if (r.deleteflag != 0) continue;
    const std::string name = r.file.str();
    if (!named[n]) add("unindexed", name + " in record " + std::to_string(n) + ", no entry");
    // emplace keeps the first record of a name, so a name live in records 2 and 5 is reported with
    // both numbers.
    if (auto [first, fresh] = live.emplace(name, n); !fresh) {
      add("twice-live",
          name + " in records " + std::to_string(first->second) + " and " + std::to_string(n));
    }
    std::error_code e;
    const fs::path stored = b.download() / name;
    if (!fs::is_regular_file(stored, e) || fs::file_size(stored, e) != r.filesize)
      storedwrong = true;
  }

  // Each upload catalogued once, whole, and gone from the intake folder with its ticket, its
  // entry marked.
  const std::string list = readfile(b.intake() / "FILES.BBS");
  // Names the intake scan accepts. A leftover upload or ticket is judged in the loop below, and so
  // is not called stray too.
  std::set<std::string> known{"FILES.BBS"};
  for (const upload& u : uploads) {
    known.insert({u.arrives, u.catalogued});
    const filebase::filerecord* record = nullptr;
    // The record is reached through the index, not by a scan as in liverecord, so a live record
    // without an entry does not count as catalogued.
    if (auto at = indexedas.find(u.catalogued);
        at != indexedas.end() && at->second >= 0 &&
        static_cast<std::size_t>(at->second) < base.records.size()) {
      const auto& r = base.records[static_cast<std::size_t>(at->second)];
      if (r.deleteflag == 0 && r.file.view() == u.catalogued) record = &r;
    }
    const fs::path stored = b.download() / u.catalogued;
    const bool whole = wholein(stored, u);
    // Testing whole first keeps file_size from throwing when there is no stored copy.
    const bool catalogued = record != nullptr && whole && fs::file_size(stored) == record->filesize;
    if (!catalogued) {
      add("unfinished", u.catalogued + " not catalogued: " +
                            (record == nullptr ? "no indexed live record"
                             : !whole          ? "its stored copy is not whole"
                                               : "its stored copy is not of the record's length"));
    } else {
      for (const std::string& name : {u.arrives, u.catalogued}) {
        if (there(b.intake() / name))
          add("left-in-intake",
              name + " stays in the intake folder, " + u.catalogued + " catalogued");
        // With one name for both, as for LISTED.ZIP, a second pass would report the same file
        // twice.
        if (u.arrives == u.catalogued) break;
      }
    }
    if (u.ticket.empty()) {
      // A mark replaces the first letter, so the search leaves that letter out: in "!ISTED.ZIP  A
      // listed ZIP" it finds "ISTED.ZIP " at 1 and reads "!" at 0. An unmarked entry gives "L", a
      // missing one "?"; neither counts as marked.
      const std::size_t at = list.find(u.arrives.substr(1) + " ");
      const char marker = at == std::string::npos || at == 0 ? '?' : list[at - 1];
      const bool marked = marker == '!' || marker == '&';
      if (catalogued && !marked) {
        add("marker", "the entry of catalogued " + u.arrives +
                          (marker == '@' ? " is marked @" : " is unmarked"));
      }
      if (!catalogued && marked)
        add("marker", "the entry of " + u.arrives + " is marked " + marker + ", not catalogued");
    } else {
      // Cuts the four characters of the extension: TK000001.TIC becomes TK000001.BAD. A ticket
      // under either name counts as kept.
      const std::string bad = u.ticket.substr(0, u.ticket.size() - 4) + ".BAD";
      known.insert({u.ticket, bad});
      const bool kept = there(b.intake() / u.ticket) || there(b.intake() / bad);
      if (catalogued && kept)
        add("left-in-intake", "the ticket of catalogued " + u.arrives + " stays (" +
                                  (there(b.intake() / bad) ? bad : u.ticket) + ")");
      if (!catalogued && !kept) add("ticket-gone", u.ticket + " gone, " + u.arrives + " waits");
    }
  }

  // Nothing stray: no scratch folder or temporary, nothing stored that is not catalogued.
  for (const auto& e : fs::directory_iterator(b.intake())) {
    const std::string name = e.path().filename().string();
    if (!known.contains(name)) add("stray", "intake/" + name + (e.is_directory() ? "/" : ""));
  }
  for (const auto& e : fs::directory_iterator(b.download())) {
    const std::string name = e.path().filename().string();
    if (liverecord(base, name) == nullptr)
      add("stray", "tarn/download/" + name + " stored, not catalogued");
  }
  for (const auto& [folder, names] :
       {std::pair<fs::path, std::set<std::string>>{b.root(), {"intake", "tarn"}},
        {b.root() / "tarn", {"files", "download", "quorvale.asc"}}}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (!names.contains(name))
        add("stray", fs::relative(e.path(), b.root()).string() + (e.is_directory() ? "/" : ""));
    }
  }
  for (const auto& e : fs::directory_iterator(b.files())) {
    const std::string name = e.path().filename().string();
    // Ten characters are FILEBASE. and the one letter of an index.
    if (name != "FILEBASE.DAT" && (name.size() != 10 || name.compare(0, 9, "FILEBASE.") != 0))
      add("stray", "tarn/files/" + name);
  }

  // fbcat --check sees what the file base holds wrong, and nothing else.
  const bool basewrong = storedwrong || std::any_of(problems.begin(), problems.end(), [](auto& p) {
                           return p.check == "torn" || p.check == "entry" ||
                                  p.check == "twice-live" || p.check == "unindexed";
                         });
  const auto check = b.checkfilebase();
  // The status must be exactly 1 for a file base found wrong above and 0 for a sound one; any
  // other value is reported too.
  if (check.status != (basewrong ? 1 : 0)) {
    std::string said;
    for (const std::string& line : consolelines(check.output + check.errors, b.root()))
      said += (said.empty() ? "" : " | ") + line;
    add("fbcat", (basewrong ? "fbcat --check finds the file base sound: "
                            : "fbcat --check finds what the test does not: ") +
                     said);
  }
  return problems;
}

pointresult runpoint(interpreter how, const faults::fault& fault, long n,
                     const std::vector<std::string>& usuallines) {
  pointresult point;
  point.how = how;
  point.callclass = std::string(faults::nameof(fault.what));
  point.error = std::string(fault.error);
  point.n = n;
  board b;
  const std::vector<upload> uploads = fill(b);
  const tracedrun faulty = runtraced(b, how, point.callclass, n, point.error);
  point.reached = faulty.reached;
  point.syscall = faulty.syscall;
  point.path = faulty.path;
  // The run made fewer than n such calls, so nothing failed and nothing is judged. Callers must
  // look at reached before they read an empty problem list as a pass.
  if (!point.reached) return point;
  auto add = [&](const std::vector<problem>& found, const std::string& when) {
    for (const problem& p : found) point.problems.push_back({p.check, p.detail + when});
  };
  if (faulty.run.status != 0)
    point.problems.push_back({"exit", "the run ended with " + std::to_string(faulty.run.status)});
  // This has to come before the next run, which changes the board and could hide what the faulty
  // run did.
  add(lostfiles(b, uploads), " (after the faulty run)");

  // Lines are compared as a set: order and repeats do not matter, and a usual line that is missing
  // goes unnoticed.
  const std::set<std::string> usual(usuallines.begin(), usuallines.end());
  for (const std::string& line : consolelines(faulty.run.output, b.root()))
    if (!usual.contains(line)) point.newlines.push_back(line);
  // Only standard output counts as having said something; standard error is merely quoted in the
  // problem's detail.
  if (point.newlines.empty()) {
    // Nothing said: a wait, or anything left undone, is a silent one.
    std::vector<problem> left = unfinished(b, uploads);
    std::string what;
    for (const problem& p : left) what += (what.empty() ? "" : "; ") + p.detail;
    std::string errors;
    for (const std::string& line : consolelines(faulty.run.errors, b.root()))
      errors += (errors.empty() ? " (on stderr: " : " | ") + line;
    if (!errors.empty()) errors += ")";
    // A failure the run got over by itself (a copy tried again once the disk had room, a folder
    // listing that a second look did without, an unpack ahead thrown away and made as usual)
    // leaves what an undisturbed run leaves: nothing waits, and there is nothing to tell.
    if (!left.empty()) {
      // Everything left undone goes into one problem, so a silent point has a single key to match
      // in the known list.
      point.problems.push_back({"silent-wait", "nothing said, and the run left " + what + errors});
    } else {
      point.recovered = true;
    }
  }

  const testsupport::runresult next = rununtraced(b, how);
  if (next.status != 0)
    point.problems.push_back({"exit", "the next run ended with " + std::to_string(next.status)});
  add(lostfiles(b, uploads), " (after the next run)");
  // Run for a recovered point as well, since the second run must also leave the board finished.
  add(unfinished(b, uploads), "");
  return point;
}

}  // namespace faulttest
