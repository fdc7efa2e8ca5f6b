#pragma once
// Every exit status that the interpreter's built-in commands and the adapters of the outside
// tools give, and runcommand's for a line it did not run. The dosshell program ends with the
// status of the command it ran, so these are its statuses too (its manual lists them).
//
// An unpacker's archiver that ran and failed gives its own non-zero status, passed on as it is.

namespace dosshell {

inline constexpr int successstatus = 0;  // the command did its work
// It did not: every failure of a built-in command, a line refused or a command unknown, an
// unpack that left a link or device behind, a comment that could not be set.
inline constexpr int failedstatus = 1;
// An outside tool's arguments are not of its form, or would have pkzip store two files under one
// name.
inline constexpr int usagestatus = 2;
// A tool refused an archive by what its own records say (an unpacker: an unsafe, encrypted or
// damaged archive; zipnote: a damaged ZIP, or one volume of a set), which a caller tells apart
// from a tool that failed: the archive is not to be offered as it is.
inline constexpr int refusedstatus = 3;
inline constexpr int unwrittenstatus = 4;     // pkzip: the archive could not be written
inline constexpr int nothingstatus = 12;      // pkzip: no file to pack ("Nothing to do!")
inline constexpr int notstartedstatus = 127;  // an archiver could not be started
// runcommand: the line was longer than the interpreter takes, or the interpreter that COMSPEC
// names could not be started.
inline constexpr int notrunstatus = -1;

}  // namespace dosshell
