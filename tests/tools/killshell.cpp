// A COMSPEC for the fault tests: numbers the command lines it is given in the file named by
// $STOWIT_KILLCOUNT and, at the one numbered $STOWIT_KILLAT, kills the process that started it
// (stowit) with SIGKILL: before the command runs ($STOWIT_KILLWHEN=before) or once it has run
// (after). Every command that runs is carried out by the real dosshell. With $STOWIT_KILLAT
// unset or 0 nothing is killed, which counts the commands of an undisturbed run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Commands run one at a time, so a plain read and rewrite of the counter is enough.
long nextnumber(const char* counterfile) {
  long count = 0;
  if (std::FILE* in = std::fopen(counterfile, "rb")) {
    if (std::fscanf(in, "%ld", &count) != 1) count = 0;
    std::fclose(in);
  }
  ++count;
  if (std::FILE* out = std::fopen(counterfile, "wb")) {
    std::fprintf(out, "%ld\n", count);
    std::fclose(out);
  }
  return count;
}

int rundosshell(const std::string& dosshell, const char* line) {
  pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execl(dosshell.c_str(), dosshell.c_str(), "/c", line, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* counterfile = std::getenv("STOWIT_KILLCOUNT");
  const char* killat = std::getenv("STOWIT_KILLAT");
  const char* when = std::getenv("STOWIT_KILLWHEN");
  long number = counterfile ? nextnumber(counterfile) : 0;
  bool thisone = killat && number == std::atol(killat) && number > 0;
  bool after = when && std::strcmp(when, "after") == 0;

  if (thisone && !after) {
    kill(getppid(), SIGKILL);
    return 1;
  }
  std::string self = argv[0];
  std::string dosshell = self.substr(0, self.rfind('/') + 1) + "dosshell";
  int status = rundosshell(dosshell, argv[2]);
  if (thisone) kill(getppid(), SIGKILL);
  return status;
}
