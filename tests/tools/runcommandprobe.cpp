// Prints a line through stdio and one through iostreams without flushing, runs its argument
// through dosshell::runcommand, then prints "status N": shows that pending output precedes the
// command's own.

#include <cstdio>
#include <iostream>

#include "dosshell/runcommand.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::printf("printed before\n");
  std::cout << "streamed before\n";
  int status = dosshell::runcommand(argv[1]);
  std::printf("status %d\n", status);
  return 0;
}
