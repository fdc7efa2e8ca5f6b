#pragma once
// The outside tools: the DOS archivers and the board's ZIP comment tool, carried out by real
// Linux archivers (started with an argument vector, standard input from /dev/null), zipwriter
// and libzip.

#include "dosshell/commands.h"

namespace dosshell {

// The exit status of a tool that refused an archive by what its own records say (an unpacker: an
// unsafe, encrypted or damaged archive; zipnote: a damaged ZIP, or one volume of a set), which a
// caller tells apart from a tool that failed.
inline constexpr int refusedstatus = 3;

int lharc(const commandline& command, const console& out);   // lharc e ARCHIVE DIR\    -> lhasa
int pkxarc(const commandline& command, const console& out);  // pkxarc ARCHIVE DIR\     -> nomarch
int arj(const commandline& command, const console& out);     // arj e ARCHIVE DIR\      -> arj
int pkzip(const commandline& command,
          const console& out);  // pkzip -mpr ZIP DIR\*.*  -> zipwriter, libzip
int zipnote(const commandline& command,
            const console& out);  // zipnote ZIP COMMENTFILE  -> in place

}  // namespace dosshell
