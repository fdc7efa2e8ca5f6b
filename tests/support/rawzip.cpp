// A writer of raw ZIP records.
#include "tests/support/rawzip.h"

#include <zlib.h>

#include <stdexcept>

namespace testsupport {

namespace {

// Keeps the low 16 bits of v, low byte first, and drops the rest silently. add32 and add64 build
// on it and so are little-endian too: 0x04034b50 becomes the bytes 50 4b 03 04.
void add16(std::string& out, std::uint64_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void add32(std::string& out, std::uint64_t v) {
  add16(out, v & 0xffff);
  add16(out, (v >> 16) & 0xffff);
}
void add64(std::string& out, std::uint64_t v) {
  add32(out, v & 0xffffffff);
  add32(out, v >> 32);
}

std::uint32_t crcof(const std::string& text) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// In a 32-bit size or offset field this value sends a reader to the ZIP64 data for the real one.
constexpr std::uint64_t allones = 0xffffffff;

}  // namespace

// Overwrites in place and does not grow the string, so at + 1 must already lie inside it, and at +
// 3 for put32.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, static_cast<std::uint16_t>(value & 0xffff));
  put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::string extrafield(std::uint16_t id, const std::string& data) {
  std::string out;
  add16(out, id);
  add16(out, data.size());
  return out + data;
}

rawmember storedmember(const std::string& name, const std::string& text) {
  rawmember m;
  m.name = name;
  m.data = text;
  m.crc = crcof(text);
  m.size = text.size();
  return m;
}

// Starts from the stored member so that crc and size go on describing the original text; only the
// data, method and version needed change.
rawmember deflatedmember(const std::string& name, const std::string& text) {
  rawmember m = storedmember(name, text);
  z_stream z{};
  // Negative window bits make zlib leave out its own header and checksum: a ZIP member holds the
  // bare deflate stream.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound leaves room for the worst case, so the single Z_FINISH call can reach
  // Z_STREAM_END; the string is cut to total_out afterwards.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  m.data = out;
  m.method = 8;
  m.needed = 20;
  return m;
}

// Members go first, with localat noting where each begins, because the central records in the
// second loop need those positions. Fields are not checked against the data, so a caller can make
// them disagree.
rawbytes writerawzip(const rawzip& zip) {
  rawbytes r;
  std::string& out = r.bytes;
  out = zip.prefix;
  // What the offsets written count from.
  std::size_t origin = zip.offsetscountprefix ? 0 : zip.prefix.size();
  for (const auto& m : zip.members) {
    r.localat.push_back(out.size());
    bool deferred = m.deferred != rawmember::descriptor::none;
    // Bit 3 tells a reader that checksum and sizes follow the data in a descriptor. The local
    // sizes are then zero, or with ZIP64 all ones here and zero in the extra field.
    std::uint16_t flags = static_cast<std::uint16_t>(m.flags | (deferred ? 0x0008 : 0));
    std::string extra = m.localextra;
    if (m.zip64)
      extra = extrafield(0x0001,
                         [&] {
                           std::string w;
                           // Original size before stored size, the reverse of the order in the
                           // header and the descriptor.
                           add64(w, deferred ? 0 : m.size);
                           add64(w, deferred ? 0 : m.data.size());
                           return w;
                         }()) +
              extra;
    add32(out, 0x04034b50);
    add16(out, m.zip64 ? 45 : m.needed);
    add16(out, flags);
    add16(out, m.method);
    add16(out, m.time);
    add16(out, m.date);
    add32(out, deferred ? 0 : m.crc);
    add32(out, m.zip64 ? allones : deferred ? 0 : m.data.size());
    add32(out, m.zip64 ? allones : deferred ? 0 : m.size);
    add16(out, m.name.size());
    add16(out, extra.size());
    out += m.name + extra + m.data;
    if (m.deferred == rawmember::descriptor::withsignature) add32(out, 0x08074b50);
    if (deferred) {
      add32(out, m.crc);
      if (m.zip64) {
        add64(out, m.data.size());
        add64(out, m.size);
      } else {
        add32(out, m.data.size());
        add32(out, m.size);
      }
    }
  }
  r.directoryat = out.size();
  for (std::size_t i = 0; i < zip.members.size(); ++i) {
    const rawmember& m = zip.members[i];
    r.centralat.push_back(out.size());
    bool deferred = m.deferred != rawmember::descriptor::none;
    std::string extra = m.centralextra;
    if (m.zip64) {
      std::string w;
      add64(w, m.size);
      add64(w, m.data.size());
      // localat counts from the start of bytes, the written offset from origin. Behind a 100-byte
      // prefix the first member has localat 100, and offset 100 with offsetscountprefix or 0
      // without.
      add64(w, r.localat[i] - origin);
      extra = extrafield(0x0001, w) + extra;
    }
    add32(out, 0x02014b50);
    add16(out, m.zip64 ? 45 : m.madeby);
    add16(out, m.zip64 ? 45 : m.needed);
    add16(out, static_cast<std::uint16_t>(m.flags | (deferred ? 0x0008 : 0)));
    add16(out, m.method);
    add16(out, m.time);
    add16(out, m.date);
    add32(out, m.crc);
    add32(out, m.zip64 ? allones : m.data.size());
    add32(out, m.zip64 ? allones : m.size);
    add16(out, m.name.size());
    add16(out, extra.size());
    add16(out, m.comment.size());
    add16(out, 0);     // disk
    add16(out, 0);     // internal attributes
    add32(out, 0x20);  // external attributes: the DOS archive bit
    add32(out, m.zip64 ? allones : r.localat[i] - origin);
    out += m.name + extra + m.comment;
  }
  out += zip.afterdirectory;
  std::size_t directorysize = out.size() - r.directoryat;
  std::uint64_t count = zip.entries ? *zip.entries : zip.members.size();
  if (zip.zip64) {
    std::size_t recordat = out.size();
    add32(out, 0x06064b50);
    // The size leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    add64(out, 44);
    add16(out, 45);
    add16(out, 45);
    add32(out, 0);
    add32(out, 0);
    add64(out, count);
    add64(out, count);
    add64(out, directorysize);
    add64(out, r.directoryat - origin);
    // The locator has to stand right before the end record, where readers look for it to find the
    // ZIP64 record.
    add32(out, 0x07064b50);
    add32(out, 0);
    add64(out, recordat - origin);
    add32(out, 1);
  }
  r.endat = out.size();
  add32(out, 0x06054b50);
  add16(out, 0);
  add16(out, 0);
  add16(out, zip.zip64 ? 0xffff : count);
  add16(out, zip.zip64 ? 0xffff : count);
  add32(out, zip.zip64 ? allones : directorysize);
  add32(out, zip.zip64 ? allones : r.directoryat - origin);
  add16(out, zip.commentlength ? *zip.commentlength : zip.comment.size());
  out += zip.comment + zip.trailer;
  return r;
}

}  // namespace testsupport
