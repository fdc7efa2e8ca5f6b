// A COMSPEC for tests: appends each command line it is given ("/c LINE") to the file named by
// $STOWIT_COMMANDLOG, one line each, then carries it out with the real dosshell.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (const char* log = std::getenv("STOWIT_COMMANDLOG")) {
    if (std::FILE* out = std::fopen(log, "ab")) {
      std::fprintf(out, "%s\n", argv[2]);
      std::fclose(out);
    }
  }
  std::string self = argv[0];
  std::string dosshell = self.substr(0, self.rfind('/') + 1) + "dosshell";
  execl(dosshell.c_str(), dosshell.c_str(), "/c", argv[2], static_cast<char*>(nullptr));
  return 127;
}
