#pragma once
// A writer of raw ZIP records, field by field, for the archives that no tool here writes: the
// shapes PKZIP 1.x and 2.x gave them (shrunk, reduced and imploded members, authenticity
// verification records, extra fields of their day), bytes before the first member, ZIP64
// records, data descriptors with and without their signature, and archives broken on purpose.
// The layouts are those in zip/zipwriter.h, zip/zipcomment.h and zip/ziplayout.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct rawmember {
  std::string name;
  std::string data;  // as stored
  std::uint16_t method = 0;
  std::uint32_t crc = 0;   // of the original data
  std::uint64_t size = 0;  // of the original data
  std::uint16_t flags = 0;
  std::uint16_t madeby = 20;  // version made by (host 0, MS-DOS, in the high byte)
  std::uint16_t needed = 10;
  std::uint16_t time = 0x6000, date = 0x1a21;
  std::string localextra, centralextra;  // whole extra fields: id, length, data
  std::string comment;
  enum class descriptor { none, withsignature, plain } deferred = descriptor::none;
  bool zip64 = false;  // sizes and offset in ZIP64 extra fields
};

// A member of text stored, or deflated for real (raw deflate, as PKZIP 2.x wrote method 8).
rawmember storedmember(const std::string& name, const std::string& text);
rawmember deflatedmember(const std::string& name, const std::string& text);

// An extra field: id, length, data.
std::string extrafield(std::uint16_t id, const std::string& data);

struct rawzip {
  std::string prefix;              // bytes before the first member (a self-extractor's program)
  bool offsetscountprefix = true;  // false: offsets as if the archive began behind the prefix
  std::vector<rawmember> members;
  std::string afterdirectory;  // counted in the central directory (a digital signature)
  std::string comment;
  std::optional<std::uint16_t> commentlength;  // written in place of the comment's own length
  std::optional<std::uint16_t> entries;        // written in place of the count of members
  bool zip64 = false;   // ZIP64 end record and locator, and all-ones fields in the end record
  std::string trailer;  // bytes behind the comment
};

struct rawbytes {
  std::string bytes;
  std::vector<std::size_t> localat;    // where each member's local header begins
  std::vector<std::size_t> centralat;  // where each member's central record begins
  std::size_t directoryat = 0;
  std::size_t endat = 0;  // the end of central directory record
};

rawbytes writerawzip(const rawzip& zip);

// Little-endian stores into a byte string, for breaking what writerawzip wrote.
void put16(std::string& bytes, std::size_t at, std::uint16_t value);
void put32(std::string& bytes, std::size_t at, std::uint32_t value);

}  // namespace testsupport
