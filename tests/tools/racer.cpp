// An uploader racing a run, for the hostile tests: it becomes the user given, watches the intake
// folder (which it owns) with inotify, and swaps a name for a link or another file at the moment
// the run opens it, as someone with a hand in the folder would.
//
//   racer UID GID READY LOG INTAKE swap NAME WITH COUNT
//       at the COUNT-th open of NAME, renames the entry WITH (in INTAKE) over NAME
//   racer UID GID READY LOG INTAKE link NAME TARGET COUNT
//       the same with a symbolic link to TARGET, made first
//   racer UID GID READY LOG INTAKE folders TARGET
//       makes test and test.ahead links to TARGET, then moves every folder made in INTAKE away
//       and puts a link to TARGET in its place, until it is killed
//
// READY is made once the watch is set; each swap is written to LOG as a line. With nothing to
// swap it waits to be killed.

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note(const std::string& log, const std::string& line) {
  if (FILE* out = std::fopen(log.c_str(), "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) return 2;
  gid_t gid = static_cast<gid_t>(std::atoi(argv[2]));
  uid_t uid = static_cast<uid_t>(std::atoi(argv[1]));
  const std::string ready = argv[3], log = argv[4], intake = argv[5], mode = argv[6];
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 3;
  if (::chdir(intake.c_str()) != 0) return 4;

  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, ".", IN_OPEN | IN_CREATE) < 0) return 5;

  std::string name, with;
  long count = 0;
  if (mode == "swap" || mode == "link") {
    if (argc < 10) return 2;
    name = argv[7];
    count = std::atol(argv[9]);
    with = argv[8];
    if (mode == "link") {
      with = ".racer-" + name;
      if (::symlink(argv[8], with.c_str()) != 0) return 6;
    }
  } else if (mode == "folders") {
    with = argv[7];
    for (const char* scratch : {"test", "test.ahead"}) {
      if (::symlink(with.c_str(), scratch) != 0) return 6;
    }
  } else {
    return 2;
  }
  if (int fd = ::open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) ::close(fd);

  long seen = 0;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) return 0;
    for (char* at = buffer; at < buffer + got;) {
      auto* e = reinterpret_cast<struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + e->len;
      std::string entry = e->len > 0 ? e->name : "";
      if (mode == "folders") {
        if ((e->mask & IN_CREATE) == 0 || (e->mask & IN_ISDIR) == 0) continue;
        std::string moved = entry + ".moved";
        if (::rename(entry.c_str(), moved.c_str()) == 0 &&
            ::symlink(with.c_str(), entry.c_str()) == 0)
          note(log, "moved " + entry);
        continue;
      }
      if ((e->mask & IN_OPEN) == 0 || entry != name) continue;
      if (++seen != count) continue;
      if (::rename(with.c_str(), name.c_str()) == 0) {
        note(log, "swapped " + name + " at open " + std::to_string(seen));
      }
      pause();
    }
  }
}
