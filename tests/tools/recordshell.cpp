// A COMSPEC for tests: appends each command line it is given ("/c LINE") to the file named by
// $STOWIT_COMMANDLOG, one line each, then carries it out with the real dosshell.
//
// With $STOWIT_SIZEWATCH set to files separated by ':', each line is followed by the length of
// each of those files at the moment the command arrived ("-" for a missing one), so a test sees
// what had been written before the command ran.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (const char* log = std::getenv("STOWIT_COMMANDLOG")) {
    std::string line = argv[2];
    if (const char* watch = std::getenv("STOWIT_SIZEWATCH")) {
      std::string files = watch;
      for (std::size_t at = 0; at <= files.size();) {
        std::size_t end = files.find(':', at);
        if (end == std::string::npos) end = files.size();
        struct stat st;
        std::string file = files.substr(at, end - at);
        line += stat(file.c_str(), &st) == 0 ? " " + std::to_string(st.st_size) : " -";
        at = end + 1;
      }
    }
    if (std::FILE* out = std::fopen(log, "ab")) {
      std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
  }
  std::string self = argv[0];
  std::string dosshell = self.substr(0, self.rfind('/') + 1) + "dosshell";
  execl(dosshell.c_str(), dosshell.c_str(), "/c", argv[2], static_cast<char*>(nullptr));
  return 127;
}
