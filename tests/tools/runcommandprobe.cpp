// Prints a line through stdio and one through iostreams without flushing, runs its argument
// through dosshell::runcommand, then prints "said: " and what the command said, and "status N":
// shows that pending output comes first and that the command's own never reaches the console.

#include <cstdio>
#include <iostream>

#include "dosshell/runcommand.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::printf("printed before\n");
  std::cout << "streamed before\n";
  host::outputtail said;
  int status = dosshell::runcommand(argv[1], &said);
  std::printf("said: %s\n", said.text().c_str());
  std::printf("status %d\n", status);
  return 0;
}
