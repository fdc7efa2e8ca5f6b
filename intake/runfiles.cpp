// Telling the run's own files from uploads by identity.
#include "intake/runfiles.h"

#include <string_view>
#include <utility>

#include "dosshell/runnames.h"
#include "host/dospath.h"
#include "host/dossearch.h"

namespace intake {

namespace {

// Patterns of the run's file families: in the file base folder, and in the working directory.
constexpr std::string_view basepatterns[] = {dosshell::datafile, dosshell::indexpattern};
constexpr std::string_view ticketpatterns[] = {dosshell::arrivedtickets, dosshell::setasidetickets};

// A host path as its folder ("" for the working directory) and its last name.
std::pair<std::string, std::string> split(const std::string& hostpath) {
  std::size_t slash = hostpath.find_last_of('/');
  if (slash == std::string::npos) return {"", hostpath};
  return {slash == 0 ? std::string("/") : hostpath.substr(0, slash), hostpath.substr(slash + 1)};
}

bool same(const host::result<host::filefacts>& a, const host::result<host::filefacts>& b) {
  return a && b && a->samefile(*b);
}

bool anyis(const std::vector<host::filefacts>& files, const host::filefacts& candidate) {
  for (const host::filefacts& f : files) {
    if (f.samefile(candidate)) return true;
  }
  return false;
}

}  // namespace

runfiles::runfiles(const filebase::catalogue& base, const host::textstream* list) : base_(base) {
  if (list != nullptr) list_ = host::factsof(list->handle());
  intake_ = host::factsofhostpath("");
  basefolder_ = host::factsofhostpath(base.folder());
  commentpath_ = host::mapdospath(dosshell::commentfile);
  auto [folder, name] = split(commentpath_);
  commentname_ = std::move(name);
  commentfolder_ = host::factsofhostpath(folder);
}

bool runfiles::isown(const host::namedfile& candidate) const {
  // The open ones by what is open, whatever names they have now.
  if (same(list_, candidate.facts) || same(host::factsof(base_.datafile()), candidate.facts)) {
    return true;
  }
  if (!candidate.islink && candidate.facts.links == 1) return isownbyname(candidate);
  return isownbyidentity(candidate);
}

bool runfiles::isownbyname(const host::namedfile& candidate) const {
  auto [folderpath, name] = split(candidate.hostpath);
  host::result<host::filefacts> folder =
      folderpath.empty() ? intake_ : host::factsofhostpath(folderpath);
  return (same(folder, basefolder_) && host::doswildcardmatchany(basepatterns, name)) ||
         (same(folder, commentfolder_) && host::dosnameequal(name, commentname_)) ||
         (same(folder, intake_) && host::doswildcardmatchany(ticketpatterns, name));
}

bool runfiles::isownbyidentity(const host::namedfile& candidate) const {
  const host::filefacts& facts = candidate.facts;
  if (same(host::factsofhostpath(commentpath_), facts)) return true;
  // As the folders are now: index files the run made, tickets that arrived. One read of each
  // folder, for the working directory may hold thousands of uploads.
  return anyis(host::filesmatching(base_.folder(), basepatterns), facts) ||
         anyis(host::filesmatching("", ticketpatterns), facts);
}

}  // namespace intake
