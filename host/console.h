#pragma once
// The console: standard output, where the run's messages, progress names and its own lines go.
//
// On a terminal, a pipe or a file, the board's messages begin with a line break and end without
// one, and each progress name begins with a carriage return, so that on a terminal one name
// overwrites the last. A line of this system's own (a reason a file waits, a run that does
// nothing) also ends with a line break: the next progress name then starts on a line of its own
// instead of overwriting it.
//
// When standard output is the journal (systemd names its stream in JOURNAL_STREAM), every line
// stands alone: a progress name is a line of its own, without the carriage return that would
// make the journal keep it as binary data, and each line of our own carries the priority prefix
// the journal reads (sd-daemon's "<4>" warning, "<3>" error). The journal drops empty lines, so
// the same line breaks that separate the lines on a terminal do no harm there.

#include <string>
#include <string_view>

namespace host {

// The kinds of line a run prints.
enum class linekind {
  message,      // one of the board's messages; the journal's default priority
  progress,     // a name from FILES.BBS; the default priority
  note,         // ours: told for the sysop's knowledge, nothing left to do; the default priority
  waits,        // ours: a file that waits, or that needs the sysop's hand; a warning
  nothingdone,  // ours: the run does nothing, or stops before it does anything; an error
};

// Where the console goes, as far as the bytes are concerned.
enum class consolekind { plain, journal };

// The bytes of one line as printed to a console of that kind. A message's text, and a line of
// our own, come without the line breaks around them.
std::string rendered(linekind kind, std::string_view text, consolekind to);

// The console standard output is: the journal when JOURNAL_STREAM names the device and inode
// of descriptor 1, plain otherwise. Looked at once.
consolekind consoleofstdout();

// Prints a line of the kind to standard output, and notes its kind for worstline.
void print(linekind kind, std::string_view text);

// A line of this system's own for a file that waits: a line break, the text, a line break.
inline void ownline(std::string_view text) { print(linekind::waits, text); }

// The most serious kind of line printed so far: message when nothing waits and nothing failed.
linekind worstline();

}  // namespace host
