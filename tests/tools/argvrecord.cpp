// A program for the host tests to start: writes each of its arguments, one a line, to the file
// named by $ARGVLOG, then "stdin:empty" or "stdin:data", prints "argvrecord ran" and exits with
// the status in $ARGVSTATUS (default 0).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("ARGVLOG")) {
    if (std::FILE* out = std::fopen(log, "ab")) {
      for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
      char c;
      std::fprintf(out, "%s\n", ::read(0, &c, 1) == 0 ? "stdin:empty" : "stdin:data");
      std::fclose(out);
    }
  }
  std::printf("argvrecord ran\n");
  const char* status = std::getenv("ARGVSTATUS");
  return status ? std::atoi(status) : 0;
}
