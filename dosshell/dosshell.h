#pragma once
// The stand-in for the DOS command interpreter: a small interpreter of the command lines the
// board's tools are given, with its built-in commands and the outside archivers.
//
// Grammar: COMMAND ARGS... [>NUL]   or   echo TEXT | COMMAND ARGS... [>NUL]
// Anything else (other redirections, '&', '&&', '||', ';', a second pipe) is refused with
// "Bad command or file name", as is an unknown command.

#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"

namespace dosshell {

struct commandline {
  std::string name;  // as written; commands are matched without regard to case
  std::vector<std::string> args;
  bool tonul = false;  // ">NUL": the command's console output is discarded
  bool piped = false;  // "echo TEXT |" stood before the command
  std::string input;   // TEXT of the echo, when piped
};

// Splits a line into its command; false when the line is not of the grammar above.
bool parsecommandline(std::string_view line, commandline& parsed);

// Runs one command line and returns its exit status (statuses.h). Its console text, and its
// tools', goes to standard output, or with keep into keep alone.
int execute(std::string_view line, host::outputtail* keep = nullptr);

}  // namespace dosshell
