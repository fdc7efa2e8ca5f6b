// The files this thread's commands act on by name.
#include "host/heldfiles.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "host/dospath.h"

namespace host {

namespace {

struct entry {
  std::uint64_t serial;
  std::string name;
  heldfile file;
};

struct handed {
  std::string name;
  plainfile file;
};

// Few at a time: the upload a conversion works on and the ZIP made of it.
thread_local std::vector<entry> holdings;
thread_local std::vector<handed> handovers;
thread_local std::uint64_t serials = 0;

}  // namespace

holding::holding(std::string dosname, heldfile file) : serial_(++serials) {
  holdings.push_back({serial_, std::move(dosname), std::move(file)});
}

holding::~holding() {
  std::erase_if(holdings, [this](const entry& e) { return e.serial == serial_; });
}

heldfile heldunder(std::string_view dosname) {
  for (auto e = holdings.rbegin(); e != holdings.rend(); ++e) {
    if (dosnameequal(e->name, dosname)) return e->file;
  }
  return nullptr;
}

void handover(std::string dosname, plainfile made) {
  std::erase_if(handovers, [&](const handed& h) { return dosnameequal(h.name, dosname); });
  handovers.push_back({std::move(dosname), std::move(made)});
}

result<plainfile> takehandover(std::string_view dosname) {
  for (auto h = handovers.begin(); h != handovers.end(); ++h) {
    if (!dosnameequal(h->name, dosname)) continue;
    plainfile made = std::move(h->file);
    handovers.erase(h);
    return made;
  }
  return failure{ENOENT};
}

}  // namespace host
