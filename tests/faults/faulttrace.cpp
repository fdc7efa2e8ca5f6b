// faulttrace: runs a program, and every process and thread it starts, under ptrace; counts the
// file calls each makes on the files and folders below one folder (the board), class by class
// across the whole tree, and fails the Nth call of one class with a chosen error, as a failing,
// full or read-only disk would.
//
//   faulttrace --under DIR --report FILE [--fail CLASS N ERROR] [--list] PROGRAM [ARGS...]
//
// PROGRAM is found as execvp finds it and gets this environment. CLASS is one of the classes of
// faultclasses.h, N counts from 1, ERROR is a name (ENOSPC, EIO, EROFS, EACCES, ...). The failed
// call is not made: the program sees it return -1 with that errno. FILE gets, after the run, one
// line "count CLASS N" for each class; "failed CLASS N SYSCALL PATH" for the call that was failed
// (or "unreached CLASS N" when the run made fewer); and with --list one line
// "call CLASS N SYSCALL PATH" for every call counted. Ends with the program's status (128 +
// signal when a signal ended it), 98 when it could not be traced (and FILE is not written), 2
// for a wrong command line.
//
// Which calls count: those on a path below DIR (after the working directory or the folder
// descriptor it is relative to, and "." and "..", are resolved by name; links are not followed),
// and those on a descriptor whose target (/proc/PID/fd) is below DIR. So the console, pipes,
// /dev/null, /proc and the dynamic loader's opens of /etc and /lib never count. A seccomp filter
// stops the program only on the calls of the classes (and never on a write to descriptors 1 and
// 2, or a read of 0), so everything else runs at full speed. x86-64 only.

#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/faults/faultclasses.h"

#if !defined(__x86_64__)
int main() {
  std::fprintf(stderr, "faulttrace: x86-64 only\n");
  return 98;
}
#else

namespace {

using faults::callclass;

struct traced {
  long nr;
  const char* name;
  bool consolefd = false;  // not stopped on descriptors 0 to 2 (the console)
};

const traced tracedcalls[] = {
    {SYS_read, "read", true},
    {SYS_pread64, "pread64"},
    {SYS_readv, "readv", true},
    {SYS_preadv, "preadv"},
    {SYS_preadv2, "preadv2"},
    {SYS_write, "write", true},
    {SYS_pwrite64, "pwrite64"},
    {SYS_writev, "writev", true},
    {SYS_pwritev, "pwritev"},
    {SYS_pwritev2, "pwritev2"},
    {SYS_copy_file_range, "copy_file_range"},
    {SYS_sendfile, "sendfile"},
    {SYS_fallocate, "fallocate"},
    {SYS_fsync, "fsync"},
    {SYS_fdatasync, "fdatasync"},
    {SYS_sync_file_range, "sync_file_range"},
    {SYS_syncfs, "syncfs"},
    {SYS_getdents, "getdents"},
    {SYS_getdents64, "getdents64"},
    {SYS_open, "open"},
    {SYS_creat, "creat"},
    {SYS_openat, "openat"},
    {SYS_openat2, "openat2"},
    {SYS_rename, "rename"},
    {SYS_renameat, "renameat"},
    {SYS_renameat2, "renameat2"},
    {SYS_link, "link"},
    {SYS_linkat, "linkat"},
    {SYS_unlink, "unlink"},
    {SYS_unlinkat, "unlinkat"},
    {SYS_rmdir, "rmdir"},
    {SYS_mkdir, "mkdir"},
    {SYS_mkdirat, "mkdirat"},
};

const char* nameofcall(long nr) {
  for (const traced& t : tracedcalls)
    if (t.nr == nr) return t.name;
  return "?";
}

// Allows everything but the traced calls, which stop the program for the tracer.
bool installfilter() {
  std::vector<sock_filter> f;
  auto stmt = [&](unsigned short code, unsigned k) { f.push_back(BPF_STMT(code, k)); };
  auto jump = [&](unsigned short code, unsigned k, unsigned char jt, unsigned char jf) {
    f.push_back(BPF_JUMP(code, k, jt, jf));
  };
  const unsigned nroff = offsetof(seccomp_data, nr);
  const unsigned arg0 = offsetof(seccomp_data, args[0]);  // the low half, little-endian
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  stmt(BPF_LD | BPF_W | BPF_ABS, nroff);
  for (const traced& t : tracedcalls) {
    if (!t.consolefd) {
      jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(t.nr), 0, 1);
      stmt(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
      continue;
    }
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(t.nr), 0, 4);
    stmt(BPF_LD | BPF_W | BPF_ABS, arg0);
    jump(BPF_JMP | BPF_JGT | BPF_K, 2, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A zero-terminated string of the traced process's memory.
std::string readstring(pid_t tid, unsigned long long at) {
  std::string text;
  char chunk[256];
  while (text.size() < PATH_MAX) {
    // Never across a page end: the next page may not be mapped.
    std::size_t want = sizeof chunk;
    std::size_t topage = 4096 - (at % 4096);
    if (want > topage) want = topage;
    iovec local{chunk, want};
    iovec remote{reinterpret_cast<void*>(at), want};
    ssize_t got = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    const char* end = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<size_t>(got)));
    if (end != nullptr) {
      text.append(chunk, static_cast<size_t>(end - chunk));
      return text;
    }
    text.append(chunk, static_cast<size_t>(got));
    at += static_cast<unsigned long long>(got);
  }
  return text;
}

std::string readlinkof(const std::string& link) {
  char target[PATH_MAX];
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  std::string text(target, static_cast<size_t>(n));
  constexpr std::string_view deleted = " (deleted)";  // an open file whose name went
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

std::string fdtarget(pid_t tid, long long fd) {
  return readlinkof("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd));
}

// "." and ".." taken out by name, as the kernel would without links.
std::string normalized(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// "" for a path that names nothing (none could be read, or it is empty): such a call never counts.
std::string resolved(pid_t tid, long long dirfd, const std::string& path) {
  if (path.empty()) return "";
  if (path.starts_with("/")) return normalized(path);
  std::string base = static_cast<int>(dirfd) == AT_FDCWD
                         ? readlinkof("/proc/" + std::to_string(tid) + "/cwd")
                         : fdtarget(tid, dirfd);
  if (base.empty() || !base.starts_with("/")) return "";
  return normalized(base + "/" + path);
}

class tracer {
 public:
  tracer(std::string under, bool list) : under_(std::move(under)), list_(list) {}

  void failat(callclass what, long n, int error) {
    failclass_ = what;
    failn_ = n;
    error_ = error;
    failing_ = true;
  }

  // At a seccomp stop: counts the call in each of its classes and fails it when it is the one.
  void stopped(pid_t tid) {
    user_regs_struct r{};
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &r) != 0) return;
    const long nr = static_cast<long>(r.orig_rax);
    const unsigned long long a[6] = {r.rdi, r.rsi, r.rdx, r.r10, r.r8, r.r9};
    struct site {
      callclass what;
      std::string path;
    };
    std::vector<site> sites;
    auto fdcall = [&](callclass what, unsigned long long fd) {
      std::string target = fdtarget(tid, static_cast<long long>(fd));
      if (below(target)) sites.push_back({what, target});
    };
    auto pathcall = [&](callclass what, long long dirfd, unsigned long long at) {
      std::string path = resolved(tid, dirfd, readstring(tid, at));
      if (below(path)) sites.push_back({what, path});
    };
    auto opencall = [&](unsigned long long flags, long long dirfd, unsigned long long at) {
      bool writing = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
      pathcall(writing ? callclass::writeopens : callclass::readopens, dirfd, at);
    };
    // A name moved or added: counted once, when either name is below the folder.
    auto twopaths = [&](callclass what, long long fromdir, unsigned long long from, long long todir,
                        unsigned long long to) {
      std::string p1 = resolved(tid, fromdir, readstring(tid, from));
      std::string p2 = resolved(tid, todir, readstring(tid, to));
      if (below(p1) || below(p2)) sites.push_back({what, p1 + "," + p2});
    };
    const long long cwd = AT_FDCWD;
    const auto fd0 = static_cast<long long>(static_cast<int>(a[0]));
    const auto fd2 = static_cast<long long>(static_cast<int>(a[2]));
    switch (nr) {
      case SYS_read:
      case SYS_pread64:
      case SYS_readv:
      case SYS_preadv:
      case SYS_preadv2: fdcall(callclass::reads, a[0]); break;
      case SYS_write:
      case SYS_pwrite64:
      case SYS_writev:
      case SYS_pwritev:
      case SYS_pwritev2: fdcall(callclass::writes, a[0]); break;
      case SYS_copy_file_range:
        fdcall(callclass::reads, a[0]);
        fdcall(callclass::writes, a[2]);
        break;
      case SYS_sendfile:
        fdcall(callclass::writes, a[0]);
        fdcall(callclass::reads, a[1]);
        break;
      case SYS_fallocate: fdcall(callclass::fallocates, a[0]); break;
      case SYS_fsync:
      case SYS_fdatasync:
      case SYS_sync_file_range:
      case SYS_syncfs: fdcall(callclass::syncs, a[0]); break;
      case SYS_getdents:
      case SYS_getdents64: fdcall(callclass::dirreads, a[0]); break;
      case SYS_open: opencall(a[1], cwd, a[0]); break;
      case SYS_creat: pathcall(callclass::writeopens, cwd, a[0]); break;
      case SYS_openat: opencall(a[2], fd0, a[1]); break;
      case SYS_openat2: {
        open_how how{};
        iovec local{&how, sizeof how};
        iovec remote{reinterpret_cast<void*>(a[2]), sizeof how};
        if (process_vm_readv(tid, &local, 1, &remote, 1, 0) == sizeof how)
          opencall(how.flags, fd0, a[1]);
        break;
      }
      case SYS_rename:
      case SYS_link: twopaths(callclass::renames, cwd, a[0], cwd, a[1]); break;
      case SYS_renameat:
      case SYS_renameat2:
      case SYS_linkat: twopaths(callclass::renames, fd0, a[1], fd2, a[3]); break;
      case SYS_unlink:
      case SYS_rmdir: pathcall(callclass::unlinks, cwd, a[0]); break;
      case SYS_unlinkat: pathcall(callclass::unlinks, fd0, a[1]); break;
      case SYS_mkdir: pathcall(callclass::mkdirs, cwd, a[0]); break;
      case SYS_mkdirat: pathcall(callclass::mkdirs, fd0, a[1]); break;
      default: break;
    }
    bool fail = false;
    for (const site& s : sites) {
      long n = ++counts_[static_cast<int>(s.what)];
      if (list_) {
        report_ += "call " + std::string(faults::nameof(s.what)) + " " + std::to_string(n) + " " +
                   nameofcall(nr) + " " + s.path + "\n";
      }
      if (failing_ && s.what == failclass_ && n == failn_) {
        fail = true;
        failed_ = "failed " + std::string(faults::nameof(s.what)) + " " + std::to_string(n) + " " +
                  nameofcall(nr) + " " + s.path + "\n";
      }
    }
    if (!fail) return;
    // Skipped, and answered with the error, as a disk that refuses it would.
    r.orig_rax = static_cast<unsigned long long>(-1);
    r.rax = static_cast<unsigned long long>(-static_cast<long long>(error_));
    ptrace(PTRACE_SETREGS, tid, nullptr, &r);
  }

  std::string report() const {
    std::string text;
    for (int i = 0; i < faults::classcount; ++i)
      text +=
          "count " + std::string(faults::classnames[i]) + " " + std::to_string(counts_[i]) + "\n";
    if (failing_) {
      text += failed_.empty() ? "unreached " + std::string(faults::nameof(failclass_)) + " " +
                                    std::to_string(failn_) + "\n"
                              : failed_;
    }
    return text + report_;
  }

 private:
  bool below(const std::string& path) const {
    return path.size() > under_.size() && path.compare(0, under_.size(), under_) == 0 &&
           path[under_.size()] == '/';
  }

  std::string under_;
  bool list_;
  long counts_[faults::classcount] = {};
  bool failing_ = false;
  callclass failclass_ = callclass::writes;
  long failn_ = 0;
  int error_ = 0;
  std::string failed_;
  std::string report_;
};

int statusof(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int usage() {
  std::fprintf(stderr,
               "usage: faulttrace --under DIR --report FILE [--fail CLASS N ERROR] [--list] "
               "PROGRAM [ARGS...]\n");
  return 2;
}

// Runs the program under the tracer to its end, and every process it starts to theirs; started
// tells whether tracing began at all.
int trace(tracer& t, char** argv, bool& started) {
  pid_t root = fork();
  if (root < 0) return 98;
  if (root == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || !installfilter()) _exit(98);
    raise(SIGSTOP);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(root, &status, 0) != root || !WIFSTOPPED(status)) return 98;
  const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                       PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, root, nullptr, options) != 0) {
    std::perror("faulttrace: ptrace");
    kill(root, SIGKILL);
    return 98;
  }
  ptrace(PTRACE_CONT, root, nullptr, nullptr);
  started = true;
  // A new process or thread starts stopped by a SIGSTOP of its own, which may come before or
  // after its parent's event: it is taken up either way and never delivered.
  std::set<pid_t> announced, early;
  int rootstatus = 98;
  for (;;) {
    pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  // no tracee left
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == root) rootstatus = statusof(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    long deliver = 0;
    if (sig == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
      t.stopped(tid);
    } else if (sig == SIGTRAP && (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
                                  event == PTRACE_EVENT_CLONE)) {
      unsigned long child = 0;
      ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child);
      if (!early.erase(static_cast<pid_t>(child))) announced.insert(static_cast<pid_t>(child));
    } else if (sig == SIGTRAP && event != 0) {
      // exec and the like: nothing to deliver
    } else if (sig == SIGSTOP && announced.erase(tid)) {
      // its first stop
    } else if (sig == SIGSTOP && tid != root && early.insert(tid).second) {
      // its first stop, before its parent's event
    } else {
      deliver = sig;
    }
    ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(deliver));
  }
  return rootstatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::string under, reportfile;
  bool list = false;
  std::optional<faults::callclass> failclass;
  long failn = 0;
  int error = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--under" && i + 1 < argc) {
      char real[PATH_MAX];
      if (realpath(argv[++i], real) == nullptr) return usage();
      under = real;
    } else if (arg == "--report" && i + 1 < argc) {
      reportfile = argv[++i];
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--fail" && i + 3 < argc) {
      failclass = faults::classnamed(argv[i + 1]);
      failn = std::strtol(argv[i + 2], nullptr, 10);
      auto e = faults::errornamed(argv[i + 3]);
      if (!failclass || failn < 1 || !e) return usage();
      error = *e;
      i += 3;
    } else {
      return usage();
    }
  }
  if (under.empty() || reportfile.empty() || i >= argc) return usage();
  tracer t(under, list);
  if (failclass) t.failat(*failclass, failn, error);
  bool started = false;
  int status = trace(t, argv + i, started);
  if (!started) return 98;
  std::FILE* out = std::fopen(reportfile.c_str(), "w");
  if (out == nullptr) return 98;
  std::string text = t.report();
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return status;
}

#endif
