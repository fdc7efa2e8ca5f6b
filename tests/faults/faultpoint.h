#pragma once
// One point of the fault-injection test: a representative board, a run of stowit under the fault
// tracer that fails one file call, one undisturbed run after it, and what is wrong with the board
// then, each problem under the name of the check that found it.

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/faultclasses.h"
#include "tests/load/faultboard.h"
#include "tests/support/board.h"

namespace faulttest {

// How stowit runs its commands: built in, or through COMSPEC pointing at our dosshell.
enum class interpreter { builtin, comspec };
const char* nameof(interpreter how);
void PrintTo(interpreter how, std::ostream* out);

// FILES.BBS listing a ZIP, an LZH, an ARJ and a text file; tickets for an ARC and a ZIP.
std::vector<faultboard::upload> fill(const testsupport::board& b);

// A run under the tracer: its console and what the tracer reported.
struct tracedrun {
  testsupport::runresult run;
  std::map<std::string, long> counts;  // calls of each class
  bool reached = false;                // the call to fail came
  std::string syscall, path;           // the call failed, its path relative to the board
};
// fail: the class, the call's number and the error; no class counts only.
tracedrun runtraced(const testsupport::board& b, interpreter how, const std::string& callclass,
                    long n, const std::string& error);
testsupport::runresult rununtraced(const testsupport::board& b, interpreter how);

// The console lines of a run, split at line breaks and carriage returns, empty ones left out, the
// board's folder named BOARD in them.
std::vector<std::string> consolelines(const std::string& output, const std::filesystem::path& root);

struct problem {
  std::string check;  // lost, torn, entry, twice-live, unindexed, unfinished, left-in-intake,
                      // marker, ticket-gone, stray, fbcat, silent-wait
  std::string detail;
};

// Whether each upload is whole somewhere: in the intake folder as it came (or as its new ZIP),
// or stored whole under a live record. After any run.
std::vector<problem> lostfiles(const testsupport::board& b,
                               const std::vector<faultboard::upload>& uploads);
// After the undisturbed run: the file base sound (whole records and entries, each entry naming a
// record of its name, no name twice as a live record or as an entry, no live record without its
// entry, fbcat --check agreeing), every upload catalogued once with a whole copy and nothing of it
// left in the intake folder, its entry marked "!" or "&" or its ticket gone, no marker or ticket
// gone for a file not catalogued, and nothing stray (scratch folders, temporaries, files stored
// but not catalogued).
std::vector<problem> unfinished(const testsupport::board& b,
                                const std::vector<faultboard::upload>& uploads);

// The whole point: a fresh board, the run with the call failed, the console checked against an
// undisturbed run's lines (something of our own must say what failed, unless the run got over
// the failure and left what an undisturbed run leaves), the next run, the checks.
struct pointresult {
  interpreter how = interpreter::builtin;
  std::string callclass, error;
  long n = 0;
  bool reached = false;
  std::string syscall, path;
  std::vector<std::string> newlines;  // the faulty run's lines that an undisturbed run never prints
  // Nothing said, and nothing left undone by the faulty run itself: a failure it got over.
  bool recovered = false;
  std::vector<problem> problems;
};
pointresult runpoint(interpreter how, const faults::fault& fault, long n,
                     const std::vector<std::string>& usuallines);

}  // namespace faulttest
