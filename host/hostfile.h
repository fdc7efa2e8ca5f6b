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
// Read and write, an existing file.
result<file> openhostreadwrite(const std::string& path);
// A new file, read and write; EEXIST when the name is taken.
result<file> createhostfile(const std::string& path);

status renamehostpath(const std::string& from, const std::string& to);
// The same, but only while the new name is free (EEXIST otherwise), as DOS renames; where the
// file system cannot tell, a link in its place fails the same way.
status renamehostpathfree(const std::string& from, const std::string& to);
status removehostpath(const std::string& path);
// The device a host path lies on, for telling whether a rename between two folders can work.
result<std::uint64_t> hostdevice(const std::string& path);

// This process's id, for names of temporary files, and whether a process of an id still runs
// (false as well for an id that can name no one process).
unsigned processid();
bool processexists(unsigned id);

}  // namespace host
