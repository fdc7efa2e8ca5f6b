// What the upload folder holds under a file's name, before and after its copy.
#include "filebase/uploadfolder.h"

#include "filebase/samecontent.h"
#include "host/dospath.h"
#include "host/file.h"
#include "host/filecopy.h"
#include "host/fileops.h"
#include "host/plainfile.h"
#include "host/sync.h"

namespace filebase {

uploadfolder::uploadfolder(std::string uppath)
    : dospath_(std::move(uppath)), hostpath_(host::mapdospath(dospath_)) {}

leftoverfound uploadfolder::leftoverof(std::string_view name, const host::plainfile& intake,
                                       const host::filefacts& noted,
                                       const std::function<bool(std::string_view)>& indexed,
                                       bool marked,
                                       const std::function<bool(std::uint64_t)>& recorded) {
  host::result<host::namedfile> there = host::entryin(hostpath_, name);
  if (!there) return {};
  const host::filefacts& facts = there->facts;
  if (facts.samefile(noted)) return {leftover::intake, facts.length};
  // The exact spelling's lookup found nothing; another spelling has an index entry of its own.
  if (!facts.regular || there->islink) return {leftover::taken, facts.length};
  if (there->name() != name && indexed(there->name())) return {leftover::taken, facts.length};
  auto ours = [&] { return marked || recorded(facts.length); };
  if (facts.length <= noted.length &&
      intakebeginswith(intake.handle, there->name(), facts.length)) {
    if (facts.length == noted.length && facts.stamp == noted.stamp)
      return {leftover::complete, facts.length};
    if (!ours()) return {leftover::taken, facts.length};
    return {facts.length == noted.length ? leftover::redated : leftover::unfinished, facts.length};
  }
  auto stored = host::openreadonlyin(hostpath_, there->name());
  return {stored && samemembers(intake.handle, *stored) ? leftover::repacked : leftover::taken,
          facts.length};
}

std::optional<storedcopy> uploadfolder::stored(std::string_view name, const host::filefacts& noted,
                                               std::uint64_t length) {
  host::result<host::namedfile> there = host::entryin(hostpath_, name);
  if (!there) {
    // The copy looked the folder up afresh: so does the check before it gives up.
    hostpath_ = host::mapdospath(dospath_);
    there = host::entryin(hostpath_, name);
  }
  if (!there || !there->facts.regular || there->facts.samefile(noted) ||
      there->facts.length != length) {
    return std::nullopt;
  }
  bool durable = host::isdurablecopy(there->facts);
  return storedcopy{std::move(*there), durable};
}

bool uploadfolder::intakebeginswith(const host::file& intake, std::string_view uploadname,
                                    std::uint64_t length) {
  auto copy = host::openreadonlyin(hostpath_, uploadname);
  return copy && samebytes(intake, *copy, length);
}

void uploadfolder::drop(std::string_view name) {
  host::result<host::namedfile> there = host::entryin(hostpath_, name);
  if (!there || !there->facts.regular) return;
  // The intake file as it is now: when it was replaced, the noted one's inode number is free,
  // and the copy may well have been given it.
  host::result<host::filefacts> intake = host::entryfactsof(name);
  if (intake && intake->samefile(there->facts)) return;
  host::removefilein(hostpath_, there->name());
}

host::status uploadfolder::syncnames() { return host::syncfolder(hostpath_); }

host::result<host::copymark> uploadfolder::markcopy(std::string_view name) {
  return host::takemark(hostpath_, name);
}

void uploadfolder::sweepmarks(const std::function<bool(std::string_view)>& indexed) {
  for (const std::string& name : host::markedin(hostpath_)) {
    if (!holds(name) || indexed(name)) host::clearmark(hostpath_, name);
  }
}

bool uploadfolder::holds(std::string_view name) {
  host::result<host::namedfile> there = host::entryin(hostpath_, name);
  return there && there->facts.regular && !there->islink;
}

}  // namespace filebase
