// Runs a program and stops it right after a write of a given size, for as long as a test wants:
// a run held in the middle of an append, with the locks it holds then, for real.
//
//   pausewrite COUNT PAUSEFILE RESUMEFILE PROGRAM [ARGS...]
//     starts PROGRAM (found as execvp finds it, with this environment) under ptrace; after its
//     first pwrite of exactly COUNT bytes that wrote them all, keeps it stopped, creates
//     PAUSEFILE and waits (up to a minute) for RESUMEFILE to exist; then lets it run on to its
//     end. Ends with the program's status (128 + signal when a signal ended it), or 97 when it
//     ended without such a write, 98 when it could not be traced.
//
// Tracing lets the test stop the very executable that a board runs, at one point of its own
// choosing, without a hook in the program.

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

int statusof(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pausewrite COUNT PAUSEFILE RESUMEFILE PROGRAM [ARGS...]\n");
    return 2;
  }
  const unsigned long long count = std::strtoull(argv[1], nullptr, 10);
  const char* pausefile = argv[2];
  const char* resumefile = argv[3];

  pid_t child = fork();
  if (child < 0) return 98;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(98);
    raise(SIGSTOP);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 98;
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
    std::perror("pausewrite: ptrace");
    kill(child, SIGKILL);
    return 98;
  }
  int deliver = 0;
  unsigned long long lastnr = ~0ull, lastcount = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
    deliver = 0;
    if (waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      std::fprintf(stderr, "pausewrite: no write of %llu bytes\n", count);
      return 97;
    }
    int sig = WSTOPSIG(status);
    if (sig != (SIGTRAP | 0x80)) {
      // An exec event is no signal; any other stop is a signal for the program itself.
      if (status >> 16 == 0) deliver = sig;
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0)
      continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      lastnr = info.entry.nr;
      lastcount = info.entry.args[2];
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_EXIT || lastnr != SYS_pwrite64 || lastcount != count ||
        info.exit.is_error || static_cast<unsigned long long>(info.exit.rval) != count) {
      continue;
    }
    // Held here, stopped, with whatever it holds.
    int made = open(pausefile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (made >= 0) close(made);
    for (int i = 0; i < 60000 && !exists(resumefile); ++i) usleep(1000);
    ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return statusof(status);
  }
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return statusof(status);
}
