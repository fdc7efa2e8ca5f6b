#pragma once
// Unpacking the next archives a pass will come to while the one before them is packed and
// catalogued. The archiver runs one process on one core, and the pack, the copy and the file
// base's syncs that follow it leave cores idle; side by side, the two take about as long as the
// archiver alone. Two archives are kept unpacked ahead: on a machine of few cores the syncs of one
// conversion, which leave the processors idle, then give the archiver the time it would otherwise
// take from the next pack.
//
// Each unpack ahead goes into a folder of its own below the folder
// dosshell::aheadfolder, one after the other on a
// thread of their own, through the built-in interpreter's own unpacking command. The conversion
// takes one only when it is of the archive it comes to, that archive is still exactly the file it
// was unpacked from, and the unpacker reported success; it is then renamed into place as the
// scratch folder test and checked against the archive's listing like any unpack. Anything else
// is thrown away and the unpack made as usual, so a wrong guess of what comes next costs time,
// never a result.
//
// The files of an unpack ahead that succeeded are asked to be deflated ahead as well
// (zip/deflateahead.h), so that the pack finds them deflated; what is not packed is forgotten
// with its folder, or when the next archive is taken.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/content.h"
#include "host/filefacts.h"
#include "host/plainfile.h"

namespace convert {

// Removes what a stopped run left in dosshell::aheadfolder, through the built-in deldir whatever
// interpreter is given the run's commands: the folder is this program's own, unknown to DOS.
// A folder of another user's of that name is left as it is.
void removeleftahead();

class unpackahead {
 public:
  // The names of the files the pass will come to, in its order, one per call; nullopt once there
  // are no more. Only names are given: each is looked at when its turn to be unpacked comes.
  using upcoming = std::function<std::optional<std::string>()>;

  // Without next, nothing is unpacked ahead.
  unpackahead() = default;
  explicit unpackahead(upcoming next);
  // Waits for an unpack under way, then removes the folders.
  ~unpackahead();
  unpackahead(const unpackahead&) = delete;
  unpackahead& operator=(const unpackahead&) = delete;

  // The bytes of an unpack of name made ahead, once it has ended (it is waited for): those of
  // expected when the unpacker succeeded on the file held, which name still is, unchanged.
  std::uint64_t unpackedfor(const std::string& name, const host::plainfile& held,
                            const archive::content& expected);

  // True when the scratch folder test (which the caller has just made, empty) now holds the
  // unpack of name, made ahead: the unpacker succeeded on the file held, which name still is.
  bool takeinto(const std::string& name, const host::plainfile& held);

  // Has the next archives after name that the pass will come to unpacked ahead, those that can be
  // unpacked now: LZH, ARC or ARJ files that nobody is writing, whose listing the unpacker would
  // be given, and whose unpacked files and ZIP, beside the promised bytes that the conversion of
  // name has still to write and those of the unpacks ahead of them, leave the reserve free.
  void startafter(const std::string& name, std::uint64_t promised);

 private:
  struct slot {
    std::string name;         // the archive
    host::heldfile file;      // opened as a plain file when its unpack was asked for
    host::filefacts noted;    // as it was then
    std::string folder;       // where it is unpacked, a DOS path below dosshell::aheadfolder
    std::string line;         // the unpacking command
    std::uint64_t bytes = 0;  // what its listing promises unpacked
    bool started = false;
    bool done = false;
    int status = -1;
  };

  // Waits for the oldest unpack ahead; true when it is of name and usable: the unpacker
  // succeeded and the file held is still the one it unpacked. Those before it are thrown away.
  bool settled(const std::string& name, const host::plainfile& held);
  // Throws the oldest unpack ahead away, once it has ended.
  void dropoldest();
  void dropall();
  void work();
  // Forgets what was deflated ahead of the last unpack taken and not packed.
  void forgettaken();

  // Where name stands among the upcoming names, looked for from the last one converted on.
  std::optional<std::size_t> placeof(const std::string& name);

  upcoming next_;
  std::vector<std::string> seen_;  // the upcoming names asked for so far
  std::size_t from_ = 0;           // where the last archive converted stands among them
  std::size_t lookedto_ = 0;       // the last of them looked at for an unpack ahead
  unsigned made_ = 0;              // folders made so far, for the next one's name
  std::string taken_;              // DOS name of the last unpack ahead taken, as it was named

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<slot> slots_;  // oldest first; the worker takes them in turn
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace convert
