#pragma once
// Files named by host paths rather than DOS paths, for the libraries that are handed host paths
// (the ZIP code): opening as such a library needs, renaming and removing by host path. The facts
// of a file so opened are factsof(file) (file.h).

#include <cstdint>
#include <string>

#include "host/file.h"
#include "host/result.h"

namespace host {

// Read only, never through a symbolic link (a link in the last component fails, ELOOP).
result<file> openhostreadonly(const std::string& path);
// The same, and never waiting: a FIFO or device opens at once (its facts tell what it is), and a
// write lease that another process holds fails the open (EWOULDBLOCK).
result<file> openhostreadonlynowait(const std::string& path);
// Read and write, an existing file, likewise never through a symbolic link.
result<file> openhostreadwrite(const std::string& path);
// A new file, read and write; EEXIST when the name is taken.
result<file> createhostfile(const std::string& path);

status renamehostpath(const std::string& from, const std::string& to);
// The same, but only while the new name is free (EEXIST otherwise), as DOS renames; where the
// file system cannot tell, a link in its place fails the same way.
status renamehostpathfree(const std::string& from, const std::string& to);
status removehostpath(const std::string& path);
// The same between names in folders held open: a rename that looks up no path on the way.
status renameat(const file& fromfolder, const std::string& from, const file& tofolder,
                const std::string& to);
status renameatfree(const file& fromfolder, const std::string& from, const file& tofolder,
                    const std::string& to);
// A host folder opened, links followed, for the calls that take a folder held open.
result<file> openhostfolder(const std::string& path);
// From a folder held open to a host path (relative to the working directory).
status renameout(const file& fromfolder, const std::string& from, const std::string& topath);
// A new file, read and write, in a folder held open; EEXIST when the name is taken.
result<file> createin(const file& folder, const std::string& name);
status removein(const file& folder, const std::string& name);
// The path by which this process reaches what f holds open (/proc/self/fd), whatever it is
// called now: for a library that opens by path.
std::string selfpath(const file& f);
// A second descriptor of the same open file, closed on exec.
result<file> duplicate(const file& f);
// The device a host path lies on, for telling whether a rename between two folders can work.
result<std::uint64_t> hostdevice(const std::string& path);

// This process's id, for names of temporary files, and whether a process of an id still runs
// (false as well for an id that can name no one process).
unsigned processid();
bool processexists(unsigned id);

}  // namespace host
