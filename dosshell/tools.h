#pragma once
// The outside tools: the DOS archivers and the board's ZIP comment tool, carried out by real
// Linux archivers (started with an argument vector, standard input from /dev/null), zipwriter
// and libzip. Their exit statuses are in statuses.h.

#include "dosshell/commands.h"

namespace dosshell {

int lharc(const commandline& command, const console& out);   // lharc e ARCHIVE DIR\    -> lhasa
int pkxarc(const commandline& command, const console& out);  // pkxarc ARCHIVE DIR\     -> nomarch
int arj(const commandline& command, const console& out);     // arj e ARCHIVE DIR\      -> arj
int pkzip(const commandline& command,
          const console& out);  // pkzip -mpr ZIP DIR\*.*  -> zipwriter, libzip
int zipnote(const commandline& command,
            const console& out);  // zipnote ZIP COMMENTFILE  -> in place

}  // namespace dosshell
