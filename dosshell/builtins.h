#pragma once
// The interpreter's own commands; the outside tools are in tools.h.

#include "dosshell/commands.h"

namespace dosshell {

int copy(const commandline& command, const console& out);    // copy SRC [DST]
int erase(const commandline& command, const console& out);   // erase NAME, del NAME
int rename(const commandline& command, const console& out);  // rename OLD NEW, ren OLD NEW
int mkdir(const commandline& command, const console& out);   // md DIR, mkdir DIR
int echo(const commandline& command, const console& out);    // echo TEXT
int deldir(const commandline& command, const console& out);  // echo y | deldir DIR

}  // namespace dosshell
