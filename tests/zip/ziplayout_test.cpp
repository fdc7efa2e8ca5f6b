// ZIPs as they came off boards and shareware discs, forged record by record (PKZIP 1.x and 2.x
// cannot run here): each shape is judged sound, damaged or one volume of a set; a sound one is
// stamped with every byte before its comment unchanged, whatever lay behind the comment dropped,
// and Info-ZIP's unzip -t says of every member what it said before; a damaged one, or a volume,
// is left exactly as it was.

#include "zip/ziplayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "tests/support/rawzip.h"
#include "tests/support/testsupport.h"
#include "zip/zipcomment.h"

namespace {

namespace fs = std::filesystem;
using testsupport::rawmember;
using testsupport::rawzip;
using zipfile::soundness;

// What examinezip finds of the archive at zip; nullopt when it cannot be read.
std::optional<soundness> judged(const fs::path& zip) {
  // The outer optional tells a failed call from a judgement, so a test that expects damaged does
  // not pass merely because the file could not be read.
  host::result<zipfile::ziplayout> layout = zipfile::examinezip(zip.string());
  if (!layout) return std::nullopt;
  return layout->is;
}

// Forty lines that differ only in their number come to 1790 bytes. The text repeats enough that
// the deflated members really shrink, and packedby's 900 bytes are about half of it.
const std::string readme = [] {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "Line " + std::to_string(i) + " of the read-me, as PKZIP packed it.\r\n";
  return text;
}();

// Bytes that stand for a method no unzip here can test (shrunk, reduced): unzip -t judges them the
// same before and after, which is all that is compared.
std::string noise(std::size_t length, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every run.
  // Shapes are built anew in each test and must not differ between them.
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Starts from a stored member of the read-me, then swaps in another method number and 900 bytes of
// noise as its packed data. The data cannot be unpacked to the read-me, so such a member suits
// only checks that read the records, not the contents.
rawmember packedby(std::uint16_t method, const std::string& name, unsigned seed) {
  rawmember m = testsupport::storedmember(name, readme);
  m.method = method;
  m.data = noise(900, seed);
  m.madeby = 10;  // PKZIP 1.0, MS-DOS
  return m;
}

// Three members as PKZIP 2.04g wrote them: deflated, with a stored one between.
std::vector<rawmember> pkzip2members() {
  // The shapes below rely on this order. Setting the first local header's method to 0 makes a
  // mismatch only because that member is deflated (method 8); on the stored one it would change
  // nothing. Index 2 is taken as the last member.
  return {testsupport::deflatedmember("README.TXT", readme),
          testsupport::storedmember("FILE_ID.DIZ", "A tool\r\n"),
          testsupport::deflatedmember("TOOL.EXE", noise(3000, 7) + readme)};
}

const std::string ansicomment =
    "\x1b[1;33m-=- Welcome to the Crystal Cave BBS -=-\x1b[0m\r\n\x1b[36mCall 555-0199\x1b[0m\r\n";

// An NTFS extra field: reserved, then tag 1 of 24 bytes (modified, accessed and created times).
std::string ntfsextra() {
  std::string times(24, '\x01');
  // The explicit length 4 keeps the zero bytes: without it the string would end after the first
  // \x01. The field's data is 4 + 4 + 24 = 32 bytes, and the tag's own length, \x18\x00, is 24 in
  // little-endian order.
  std::string data = std::string(4, '\0') + std::string("\x01\x00\x18\x00", 4) + times;
  return testsupport::extrafield(0x000a, data);
}

struct shape {
  // Shown by SCOPED_TRACE when a check fails, to tell which shape it was.
  const char* what;
  // Builds the archive anew at each call, so a test may change or overwrite its copy without
  // touching another's.
  std::function<testsupport::rawbytes()> make;
  // What both examinezip and stampzipcomment must answer; it also decides which of the two
  // stamping tests takes the shape.
  soundness judged;
  // The old comment made unzip stumble (cut short, or holding a likeness of an end record that
  // unzip took for the archive's): once it is replaced, unzip finds the members sound.
  bool mended = false;
};

testsupport::rawbytes plain(std::vector<rawmember> members, const std::string& comment = "") {
  rawzip z;
  z.members = std::move(members);
  z.comment = comment;
  return testsupport::writerawzip(z);
}

// The table that the three shape tests walk. Sound shapes come first, then damaged ones, then
// volumes. A new entry is picked up by the tests through its judgement alone, but a sound one must
// also be something unzip judges alike before and after, or be marked as mended.
std::vector<shape> shapes() {
  // Changes the description before it is written, so the records are laid out around the change.
  // The inner lambda takes change by value because it runs long after withzip has returned.
  auto withzip = [](std::function<void(rawzip&)> change) {
    return [change] {
      rawzip z;
      z.members = pkzip2members();
      z.comment = ansicomment;
      change(z);
      return testsupport::writerawzip(z);
    };
  };
  // Changes the bytes after they are written, so nothing else is adjusted to fit. The offsets in
  // rawbytes (localat, centralat, directoryat, endat) say where each record begins; they describe
  // the archive before the change and are not updated by it.
  auto broken = [](std::function<void(testsupport::rawbytes&)> change) {
    return [change] {
      testsupport::rawbytes r = plain(pkzip2members(), "old comment");
      change(r);
      return r;
    };
  };
  // 2 + 4000 + 30 = 4032 bytes. The lambdas that use it capture a copy, since they run after
  // shapes() has returned.
  const std::string stub = "MZ" + noise(4000, 11) + "This program requires PKUNZIP.";
  return {
      {"PKZIP 1.x: shrunk, reduced with every factor, imploded",
       [] {
         return plain({packedby(1, "SHRUNK.TXT", 1), packedby(2, "REDUCED1.TXT", 2),
                       packedby(3, "REDUCED2.TXT", 3), packedby(4, "REDUCED3.TXT", 4),
                       packedby(5, "REDUCED4.TXT", 5), packedby(6, "IMPLODED.TXT", 6)},
                      "PKZIP 1.10 archive");
       },
       soundness::sound},
      {"PKZIP 2.x deflated, with an old comment of ANSI escape codes", withzip([](rawzip&) {}),
       soundness::sound},
      {"an authenticity verification record on every member", withzip([](rawzip& z) {
         for (auto& m : z.members)
           m.centralextra = testsupport::extrafield(0x0007, "AV:Crystal Cave BBS " + noise(40, 3));
       }),
       soundness::sound},
      {"FWKCS checksums and NTFS times in the extra fields", withzip([](rawzip& z) {
         for (auto& m : z.members) {
           m.localextra = testsupport::extrafield(0x4b46, "FK\x19" + noise(6, 4));
           // The central record carries two extra fields and the local header only the first, so
           // the two headers' extra fields may differ in a sound archive, unlike their names,
           // methods and CRCs.
           m.centralextra = testsupport::extrafield(0x4b46, "FK\x19" + noise(6, 4)) + ntfsextra();
         }
       }),
       soundness::sound},
      {"a member comment in the central directory",
       withzip([](rawzip& z) { z.members[1].comment = "Read me first"; }), soundness::sound},
      {"a self-extractor's program before the first member, counted by the offsets",
       withzip([stub](rawzip& z) { z.prefix = stub; }), soundness::sound},
      {"a self-extractor's program before the first member, not counted by the offsets",
       withzip([stub](rawzip& z) {
         z.prefix = stub;
         // The recorded offsets are now all 4032 too small: the first local header lies at 4032
         // but is recorded at 0. The archive is sound only if that one shift fits the directory
         // and every member alike.
         z.offsetscountprefix = false;
       }),
       soundness::sound},
      {"the spanning marker of a set that fitted one disk",
       withzip([](rawzip& z) { z.prefix = "PK00"; }), soundness::sound},
      {"the split marker of a set of one part, not counted by the offsets", withzip([](rawzip& z) {
         z.prefix = "PK\x07\x08";
         // The same uncounted shift as with the program, here of only 4 bytes.
         z.offsetscountprefix = false;
       }),
       soundness::sound},
      {"data descriptors with their signature", withzip([](rawzip& z) {
         for (auto& m : z.members) m.deferred = rawmember::descriptor::withsignature;
       }),
       soundness::sound},
      {"data descriptors without a signature", withzip([](rawzip& z) {
         for (auto& m : z.members) m.deferred = rawmember::descriptor::plain;
       }),
       soundness::sound},
      {"encrypted members", withzip([](rawzip& z) {
         for (auto& m : z.members) {
           // Bit 0 of the flags marks a member as encrypted.
           m.flags |= 0x0001;
           // Traditional encryption puts a 12-byte header before the data and counts it in the
           // packed size, which is why it is joined to the data here. The data itself is not
           // encrypted, so unzip cannot test it well; only its answers before and after are
           // compared.
           m.data = noise(12, 5) + m.data;
         }
       }),
       soundness::sound},
      {"ZIP64 records, with a descriptor on one member", withzip([](rawzip& z) {
         z.zip64 = true;
         for (auto& m : z.members) m.zip64 = true;
         z.members[2].deferred = rawmember::descriptor::withsignature;
       }),
       soundness::sound},
      {"ZIP64 records behind a program the offsets do not count", withzip([stub](rawzip& z) {
         z.zip64 = true;
         // Only one member uses ZIP64 fields while the archive has ZIP64 end records, so the two
         // must be recognised independently.
         z.members[0].zip64 = true;
         z.prefix = stub;
         z.offsetscountprefix = false;
       }),
       soundness::sound},
      {"a digital signature record after the central directory",
       withzip([](rawzip& z) { z.afterdirectory = std::string("PK\x05\x05\x04\x00", 6) + "sign"; }),
       soundness::sound},
      {"a comment whose length runs past the end of the file",
       withzip([](rawzip& z) { z.commentlength = 900; }), soundness::sound, true},
      {"a second end record inside the comment", withzip([](rawzip& z) {
         // The likeness is a whole end record: 4 bytes of signature, 16 zeros and a comment length
         // of 4, which \"fake\" fills exactly to the end of the file. A search from the end meets
         // it first. It claims no members, as a truly empty archive does, but that one's end
         // record begins at byte 0.
         z.comment = "Repacked by " + std::string("PK\x05\x06", 4) + std::string(16, '\0') +
                     std::string("\x04\x00", 2) + "fake";
       }),
       soundness::sound, true},
      {"Ctrl-Z padding behind the comment, from a transfer",
       withzip([](rawzip& z) { z.trailer = std::string(77, '\x1a'); }), soundness::sound},
      {"no members at all", [] { return plain({}); }, soundness::sound},

      {"cut short inside the last member's data",
       broken([](testsupport::rawbytes& r) { r.bytes.resize(r.directoryat - 100); }),
       soundness::damaged},
      {"cut short inside the central directory",
       broken([](testsupport::rawbytes& r) { r.bytes.resize(r.centralat[2] + 10); }),
       soundness::damaged},
      {"no ZIP at all",
       [] {
         // 200 bytes are more than the 22 of an end record, so the file is refused for want of a
         // signature and not for being short. The offsets stay 0 because only the stamping test
         // for sound shapes reads them.
         return testsupport::rawbytes{std::string(200, 'x'), {}, {}, 0, 0};
       },
       soundness::damaged},
      {"a central record whose signature is broken",
       broken([](testsupport::rawbytes& r) { r.bytes[r.centralat[1]] = 'X'; }), soundness::damaged},
      {"a local header whose name differs from its central record",
       broken([](testsupport::rawbytes& r) { r.bytes[r.localat[1] + 30] = 'X'; }),
       soundness::damaged},
      {"a local header whose method differs",
       broken([](testsupport::rawbytes& r) { testsupport::put16(r.bytes, r.localat[0] + 8, 0); }),
       soundness::damaged},
      {"a local header whose CRC differs",
       broken([](testsupport::rawbytes& r) { r.bytes[r.localat[2] + 14] ^= 1; }),
       soundness::damaged},
      {"a local header that is not there",
       broken([](testsupport::rawbytes& r) { r.bytes[r.localat[1]] = 'X'; }), soundness::damaged},
      {"more entries in the central directory than the end record counts",
       [] {
         rawzip z;
         z.members = pkzip2members();
         // Three records against a count of 2. The difference is not a multiple of 65536, so it
         // cannot be a count that wrapped, which the last test accepts.
         z.entries = 2;
         return testsupport::writerawzip(z);
       },
       soundness::damaged},
      {"fewer entries than the end record counts",
       [] {
         rawzip z;
         z.members = pkzip2members();
         z.entries = 4;
         return testsupport::writerawzip(z);
       },
       soundness::damaged},
      {"a central directory that is not where the end record says",
       broken([](testsupport::rawbytes& r) {
         // Offset 16 of the end record is where the directory begins. One too few reads just like
         // a single uncounted byte before the archive; what tells it from the self-extractors is
         // that the local headers do not lie one byte further on.
         testsupport::put32(r.bytes, r.endat + 16, static_cast<std::uint32_t>(r.directoryat - 1));
       }),
       soundness::damaged},
      {"two members sharing one local header", broken([](testsupport::rawbytes& r) {
         // Offset 42 of a central record is its local header's place; 0 is that of the first
         // member, which begins the file.
         testsupport::put32(r.bytes, r.centralat[1] + 42, 0);
       }),
       soundness::damaged},
      {"a member whose data runs into the next", broken([](testsupport::rawbytes& r) {
         // The distance between the two local headers includes the first one's own header and
         // name. Taken as the packed size, it carries the data at least 30 + 10 = 40 bytes into
         // the next member.
         std::uint32_t longer = static_cast<std::uint32_t>(r.localat[1] - r.localat[0]);
         // Both headers get the same size (offset 18 in the local one, 20 in the central), so they
         // still agree and the overlap itself is what must be noticed.
         testsupport::put32(r.bytes, r.localat[0] + 18, longer);
         testsupport::put32(r.bytes, r.centralat[0] + 20, longer);
       }),
       soundness::damaged},
      {"a data descriptor that does not match its central record",
       [] {
         rawzip z;
         z.members = pkzip2members();
         z.members[0].deferred = rawmember::descriptor::withsignature;
         testsupport::rawbytes r = testsupport::writerawzip(z);
         // The descriptor ends where the next local header begins and is 16 bytes long: signature,
         // CRC, packed size and size. Its CRC is therefore 12 bytes back.
         r.bytes[r.localat[1] - 12] ^= 1;  // the descriptor's CRC
         return r;
       },
       soundness::damaged},
      {"a ZIP64 end record that is not there",
       [] {
         rawzip z;
         z.members = pkzip2members();
         z.zip64 = true;
         testsupport::rawbytes r = testsupport::writerawzip(z);
         // The 20-byte locator stands right before the end record, and the 56-byte ZIP64 end
         // record before that. Only the signature's first byte is broken, so the locator still
         // points at the place.
         r.bytes[r.endat - 20 - 56] = 'X';
         return r;
       },
       soundness::damaged},
      {"bytes between the central directory and the end record",
       broken([](testsupport::rawbytes& r) { r.bytes.insert(r.endat, "padding"); }),
       soundness::damaged},

      {"the last volume of a spanned set", broken([](testsupport::rawbytes& r) {
         // Offsets 4 and 6 are the number of this disk and of the one where the directory begins.
         // They count from 0, so 2 means the third disk, with the directory on it.
         testsupport::put16(r.bytes, r.endat + 4, 2);
         testsupport::put16(r.bytes, r.endat + 6, 2);
       }),
       soundness::volume},
      {"the last part of a split ZIP64 set",
       [] {
         rawzip z;
         z.members = pkzip2members();
         z.zip64 = true;
         testsupport::rawbytes r = testsupport::writerawzip(z);
         // The locator's last 4 bytes; an archive in one piece has 1 there. Nothing else is
         // altered, so this count alone has to reveal the set.
         testsupport::put32(r.bytes, r.endat - 4, 3);  // the locator's count of disks
         return r;
       },
       soundness::volume},
  };
}

// What unzip -t says of each member and of the archive, and its status, without the archive
// comment it prints (with control characters of its own making): the lines that name a member,
// an error or a warning.
std::string unzipsays(const fs::path& zip) {
  // The password given with -P keeps unzip from stopping to ask for one at the encrypted members.
  auto result =
      testsupport::run({"/usr/bin/unzip", "-t", "-P", "none", zip.string()}, zip.parent_path());
  std::istringstream lines(result.output + result.errors);
  std::string said;
  for (std::string line; std::getline(lines, line);) {
    // Member lines are indented, and the closing summary is kept because it holds the word error.
    // Comment lines have to go, since the stamp changes them and the two reports would then never
    // match.
    bool kept = line.starts_with("  ") || line.find("error") != std::string::npos ||
                line.find("warning") != std::string::npos ||
                line.find("zipfile") != std::string::npos;
    if (kept) said += line + "\n";
  }
  return said + "status " + std::to_string(result.status);
}

TEST(ZipLayout, EachShapeIsJudgedAsACarefulOperatorWould) {
  testsupport::tempdir dir;
  for (const auto& s : shapes()) {
    SCOPED_TRACE(s.what);
    fs::path zip = dir / "A.ZIP";
    testsupport::writefile(zip, s.make().bytes);
    EXPECT_EQ(judged(zip), s.judged);
  }
}

TEST(ZipLayout, ASoundArchiveIsStampedWithEveryMemberByteForByte) {
  testsupport::tempdir dir;
  const std::string comment = "\xdb\xb2 Quorvale BBS \xb2\xdb\r\n";
  for (const auto& s : shapes()) {
    if (s.judged != soundness::sound) continue;
    SCOPED_TRACE(s.what);
    testsupport::rawbytes before = s.make();
    fs::path zip = dir / "A.ZIP";
    testsupport::writefile(zip, before.bytes);
    std::string said = unzipsays(zip);
    // A mended shape cannot be its own measure, so the same members without a comment are reported
    // on instead. This holds because both such shapes are built from pkzip2members. The shape's
    // bytes are then written back, or the stamp would never meet the troublesome comment.
    if (s.mended) {
      testsupport::writefile(zip, plain(pkzip2members()).bytes);
      said = unzipsays(zip);
      testsupport::writefile(zip, before.bytes);
    }

    ASSERT_EQ(zipfile::stampzipcomment(zip.string(),
                                       std::as_bytes(std::span(comment.data(), comment.size()))),
              soundness::sound);

    std::string after = testsupport::readfile(zip);
    // The comment length is at offset 20 of the end record, so this covers everything before it,
    // the rest of the end record included.
    EXPECT_EQ(after.substr(0, before.endat + 20), before.bytes.substr(0, before.endat + 20))
        << "every local header, data, descriptor and central record as it was";
    // The length is two bytes, low byte first. The high one is written as 0, so the comment here
    // must stay below 256 bytes; it has 20. Comparing to the end of the file also shows that the
    // old comment and any padding are gone.
    EXPECT_EQ(after.substr(before.endat + 20),
              std::string(1, char(comment.size())) + '\0' + comment);
    EXPECT_EQ(unzipsays(zip), said);
    EXPECT_EQ(judged(zip), soundness::sound) << "and it can be stamped again";
  }
}

TEST(ZipLayout, AnArchiveThatIsNotSoundIsLeftAsItWas) {
  testsupport::tempdir dir;
  for (const auto& s : shapes()) {
    if (s.judged == soundness::sound) continue;
    SCOPED_TRACE(s.what);
    std::string bytes = s.make().bytes;
    fs::path zip = dir / "A.ZIP";
    testsupport::writefile(zip, bytes);
    // The length 3 leaves out the literal's closing zero. The refusal comes back as the judgement
    // itself, not as a failed result.
    EXPECT_EQ(zipfile::stampzipcomment(zip.string(), std::as_bytes(std::span("new", 3))), s.judged);
    EXPECT_EQ(testsupport::readfile(zip), bytes);
  }
}

TEST(ZipLayout, ACountThatWrappedPast65535IsToldByTheDirectorysSize) {
  // Old archivers wrote the count of 65537 members as 1 in the 16-bit field.
  rawzip z;
  // 65537 is 65536 + 1, so the low 16 bits of the count are 1.
  for (int i = 0; i < 65537; ++i)
    z.members.push_back(testsupport::storedmember("F" + std::to_string(i), ""));
  testsupport::tempdir dir;
  testsupport::writefile(dir / "MANY.ZIP", testsupport::writerawzip(z).bytes);
  EXPECT_EQ(judged(dir / "MANY.ZIP"), soundness::sound);
  // With 65537 members a count of 2 is off by 65535, which no wrapping explains, so leniency about
  // wrapped counts must not let it through.
  z.entries = 2;
  testsupport::writefile(dir / "MANY.ZIP", testsupport::writerawzip(z).bytes);
  EXPECT_EQ(judged(dir / "MANY.ZIP"), soundness::damaged);
}

}  // namespace
