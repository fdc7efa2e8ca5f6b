// dosshell: runs one DOS command line, "dosshell /c LINE", as COMSPEC would.
#include <cstdio>
#include <string>

#include "dosshell/dosshell.h"
#include "dosshell/statuses.h"

namespace {

void printhelp() {
  std::fputs(
      "Runs one DOS command line with the board's built-in commands and archivers.\n"
      "\n"
      "dosshell /c LINE\n"
      "dosshell --version\n"
      "\n"
      "LINE is COMMAND ARGS... [>NUL] or echo TEXT | COMMAND ARGS... [>NUL].\n"
      "Commands: COPY, ERASE, DEL, RENAME, REN, MD, MKDIR, ECHO, DELDIR,\n"
      "LHARC, PKXARC, ARJ, PKZIP, ZIPNOTE.\n",
      stdout);
}

bool isswitch(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') &&
         arg[2] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "/?" || std::string(argv[1]) == "-?")) {
    printhelp();
    return dosshell::successstatus;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::fputs("dosshell " STOWIT_VERSION "\n", stdout);
    return 0;
  }
  if (argc < 3 || !isswitch(argv[1], 'c')) {
    printhelp();
    return dosshell::failedstatus;
  }
  // The rest of the command tail is the line, as COMMAND.COM takes it.
  std::string line = argv[2];
  for (int i = 3; i < argc; ++i) {
    line += ' ';
    line += argv[i];
  }
  int status = dosshell::execute(line);
  std::fflush(stdout);
  return status;
}
