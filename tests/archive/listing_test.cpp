// Reading archive headers: the committed archives of every level, method and system list their
// members with paths and sizes; volume sets, garbled members, links and devices, cut and lying
// headers are refused with their reason; hostile names are refused, and nothing a listing holds
// is absolute or climbs.

#include "archive/listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/content.h"
#include "tests/support/archivefixtures.h"
#include "tests/support/testsupport.h"

namespace {

using archive::listing;
using archive::refusal;
using testsupport::readfile;

using lister = listing (*)(const archive::readfunction&);

listing listbytes(lister list, const std::string& bytes) {
  return list([&](std::uint64_t at, std::span<std::byte> into) -> host::result<std::size_t> {
    if (at >= bytes.size()) return 0;
    std::size_t n = std::min(into.size(), static_cast<std::size_t>(bytes.size() - at));
    std::memcpy(into.data(), bytes.data() + at, n);
    return n;
  });
}

std::string fixture(const std::string& name) {
  return readfile(testsupport::fixture("fixtures/convert/" + name));
}

lister listerfor(const std::string& name) {
  if (name.ends_with(".LZH")) return archive::listlzh;
  if (name.ends_with(".ARC")) return archive::listarc;
  return archive::listarj;
}

listing listfixture(const std::string& name) { return listbytes(listerfor(name), fixture(name)); }

// "PATH SIZE" for files, "PATH/" for folders, in the archive's order.
std::vector<std::string> described(const listing& l) {
  std::vector<std::string> lines;
  for (const auto& m : l.members)
    lines.push_back(m.folder ? m.path + "/" : m.path + " " + std::to_string(m.size));
  return lines;
}

TEST(Listing, EveryLevelMethodAndSystemListsItsMembers) {
  const std::string readme = std::to_string(fixture("README.TXT").size());
  const std::string data = std::to_string(fixture("DATA.BIN").size());
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"LH5.LZH", {"README.TXT " + readme, "DATA.BIN " + data}},
      {"LH7.LZH", {"README.TXT " + readme, "DATA.BIN " + data}},
      {"FOLDERS0.LZH",
       {"DATA.BIN " + data, "EXE/", "EXE/TEST.EXE 60000", "JPG/", "JPG/TEST.EXE " + readme,
        "EMPTY/"}},
      {"FOLDERS1.LZH",
       {"DATA.BIN " + data, "EXE/", "EXE/TEST.EXE 60000", "JPG/", "JPG/TEST.EXE " + readme,
        "EMPTY/"}},
      {"FOLDERS2.LZH",
       {"DATA.BIN " + data, "EXE/", "EXE/TEST.EXE 60000", "JPG/", "JPG/TEST.EXE " + readme,
        "EMPTY/"}},
      {"LEVEL3.LZH", {"DOCS/README.TXT " + readme, "DATA.BIN " + data}},
      {"SYSTEMS.LZH",
       {"Docs/ReadMe.txt " + readme, "OS2/OS2.TXT " + readme, "bin/unix.bin " + data,
        "DOS/DEEP/DATA.BIN " + data}},
      // A folder coded as an empty stored file is a folder.
      {"DIRFILE.LZH", {"DATA/", "DATA/README.TXT " + readme, "DATA.BIN " + data}},
      // Folder names that begin with a separator lie below the archive's root.
      {"ABSOLUTE.LZH", {"tmp/ABSOLUTE.TXT 40"}},
      {"LEADSEP.LZH", {"subdir/subdir2/hello.txt 40", "Mounted Volume/docs/notes.txt 40"}},
      // A 0x5c that is the second byte of a Japanese character is part of the name.
      {"SJIS.LZH",
       {"\x83\x5c\x83\x74\x83\x67/\x95\x5c.TXT " + readme, "\x94\x5c/DATA.BIN " + data}},
      {"PACKED.ARC", {"DATA.BIN " + data, "README.TXT " + readme}},
      {"METHOD0.ARJ", {"README.TXT " + readme, "DATA.BIN " + data}},
      {"METHOD3.ARJ", {"README.TXT " + readme, "DATA.BIN " + data}},
      {"FOLDERS.ARJ",
       {"JPG/TEST.EXE " + readme, "EXE/TEST.EXE 60000", "EMPTY/", "DATA.BIN " + data, "JPG/",
        "EXE/"}},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    listing l = listfixture(name);
    EXPECT_EQ(l.refused, refusal::none);
    auto lines = described(l);
    // The ARC and some LZH list in their own order: compare as sets where the order is the tool's.
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
  }
}

TEST(Listing, WhatMustNotBeUnpackedIsRefusedWithItsReason) {
  const std::vector<std::pair<std::string, refusal>> cases{
      {"VOLUME.ARJ", refusal::volume},    {"GARBLED.ARJ", refusal::encrypted},
      {"LINKFIFO.ARJ", refusal::links},   {"LINK.LZH", refusal::links},
      {"DAMAGED.ARJ", refusal::damaged},  {"TRUNCATED.LZH", refusal::damaged},
      {"EMPTY.LZH", refusal::nofiles},    {"README.TXT", refusal::damaged},
      {"ESCAPE.LZH", refusal::escapes},   {"SJISBAD.LZH", refusal::badname},
      {"DRIVE.LZH", refusal::escapes},    {"MIDDOTS.LZH", refusal::escapes},
      {"BACKSL.LZH", refusal::badname},   {"ESCAPE.ARJ", refusal::escapes},
      {"ABSOLUTE.ARJ", refusal::escapes}, {"DRIVE.ARJ", refusal::escapes},
      {"BACKSL.ARJ", refusal::badname},   {"ESCAPE.ARC", refusal::badname},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    std::string bytes = fixture(name);
    lister list = name == "README.TXT" ? archive::listarj : listerfor(name);
    EXPECT_EQ(listbytes(list, bytes).refused, why);
  }
  // The other volumes of the set: each continues a member of the one before.
  for (const char* part : {"VOLUME.A01", "VOLUME.A02", "VOLUME.A03"}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(listbytes(archive::listarj, fixture(part)).refused, refusal::volume);
  }
  EXPECT_EQ(listbytes(archive::listarc, fixture("README.TXT")).refused, refusal::damaged);
  EXPECT_EQ(listbytes(archive::listlzh, "").refused, refusal::nofiles);
}

std::string stub(std::size_t length) { return testsupport::behindprogram("", length); }
using testsupport::paddedtoblock;

TEST(Listing, AnArchiveIsFoundWhereItsUnpackerFindsItAndWhatFollowsItsEndIsIgnored) {
  // Each is the same archive to lhasa, or arj, as the plain one; checked against them in the
  // conversion's tests.
  const std::string lzh = fixture("FOLDERS2.LZH"), unended = fixture("SYSTEMS.LZH"),
                    arj = fixture("FOLDERS.ARJ");
  // Amiga's self-extractor holds a small archive of its own, which lhasa passes over.
  const std::string amiga =
      "\x03\xf3 LhASFX V1.2, by the author " + fixture("LH5.LZH").substr(0, 60);
  struct wrapped {
    const char* what;
    std::string bytes;
    const std::string& plain;
  };
  const std::vector<wrapped> cases{
      {"behind a self-extractor's program", stub(6000) + lzh, lzh},
      {"behind the longest program lhasa passes over", stub(65543) + lzh, lzh},
      {"in a YMODEM block 0, padded with Ctrl-Z", testsupport::ymodemwrapped("FOLDERS2.LZH", lzh),
       lzh},
      {"padded after its end mark", lzh + std::string(300, '\x1a') + "and anything else", lzh},
      {"without an end mark, padded with Ctrl-Z", paddedtoblock(unended + "\x1a"), unended},
      {"behind Amiga's self-extractor", amiga + stub(100) + lzh, lzh},
      {"an ARJ behind a self-extractor's program", stub(20000) + arj, arj},
      {"an ARJ behind a program of 2 MB", stub(2 << 20) + arj, arj},
      {"an ARJ in a YMODEM block 0, padded with Ctrl-Z", testsupport::ymodemwrapped("F.ARJ", arj),
       arj},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lister list = c.plain[0] == '\x60' ? archive::listarj : archive::listlzh;
    listing plain = listbytes(list, c.plain), found = listbytes(list, c.bytes);
    ASSERT_EQ(plain.refused, refusal::none);
    EXPECT_EQ(found.refused, refusal::none);
    EXPECT_EQ(described(found), described(plain));
  }
  // What the unpackers do not take stays refused: a program longer than lhasa looks through; one
  // holding a method's likeness, which lhasa takes for the archive and cannot read; bytes behind
  // the last member that are no padding, which may be a cut header; a prefix before an ARC, which
  // nomarch does not pass over.
  const std::vector<std::pair<const char*, std::string>> refused{
      {"behind a program longer than lhasa looks through", stub(65544) + lzh},
      {"behind a program with a method's likeness in it", "MZ-lh5-" + stub(300) + lzh},
      {"with bytes behind its last member that are no padding", unended + "\x1a\x1a junk"},
      {"an ARJ behind a program longer than arj looks through", stub((16 << 20) + 1) + arj},
      {"an ARC behind a program", stub(300) + fixture("PACKED.ARC")},
  };
  for (const auto& [what, bytes] : refused) {
    SCOPED_TRACE(what);
    lister list = std::string(what).find("ARC") != std::string::npos   ? archive::listarc
                  : std::string(what).find("ARJ") != std::string::npos ? archive::listarj
                                                                       : archive::listlzh;
    EXPECT_EQ(listbytes(list, bytes).refused, refusal::damaged);
  }
  // An ARC with anything behind its end mark is an ARC to nomarch.
  EXPECT_EQ(listbytes(archive::listarc, fixture("PACKED.ARC") + std::string(100, '\x1a')).refused,
            refusal::none);
}

TEST(Listing, ACutArchiveIsDamagedWhereverItIsCut) {
  // Every cut of a real archive that loses part of a header or of a member's data.
  for (const char* name :
       {"FOLDERS1.LZH", "FOLDERS2.LZH", "LEVEL3.LZH", "FOLDERS.ARJ", "METHOD1.ARJ", "PACKED.ARC"}) {
    SCOPED_TRACE(name);
    std::string whole = fixture(name);
    listing full = listbytes(listerfor(name), whole);
    ASSERT_EQ(full.refused, refusal::none);
    for (std::size_t cut = 1; cut<whole.size(); cut += whole.size()> 4000 ? 997 : 7) {
      listing part = listbytes(listerfor(name), whole.substr(0, cut));
      // An LZH or ARC that ends at a member's end lists fewer members; nothing lists more.
      if (part.refused == refusal::none) {
        EXPECT_LT(part.members.size(), full.members.size()) << cut;
        EXPECT_FALSE(name[std::strlen(name) - 1] == 'J')
            << "an ARJ without its end header at " << cut;
      } else {
        EXPECT_TRUE(part.refused == refusal::damaged || part.refused == refusal::nofiles) << cut;
      }
    }
  }
}

// Pokes bytes into a copy of a fixture.
std::string poked(std::string bytes, std::size_t at, std::initializer_list<unsigned char> values) {
  for (unsigned char v : values) bytes[at++] = static_cast<char>(v);
  return bytes;
}

TEST(Listing, LyingHeadersAreDamagedNotBelieved) {
  std::string lzh0 = fixture("FOLDERS0.LZH");
  std::string lzh2 = fixture("FOLDERS2.LZH");
  std::string arj = fixture("METHOD1.ARJ");
  std::string arc = fixture("PACKED.ARC");
  // The first member's header: behind the main header, its CRC and an empty extended header.
  std::size_t local =
      4 + (static_cast<unsigned char>(arj[2]) | static_cast<unsigned char>(arj[3]) << 8) + 4 + 2;
  struct lie {
    const char* what;
    lister list;
    std::string bytes;
  };
  const std::vector<lie> lies{
      {"level 0 checksum", archive::listlzh,
       poked(lzh0, 1, {static_cast<unsigned char>(lzh0[1] + 1)})},
      {"level 0 name longer than its header", archive::listlzh, poked(lzh0, 21, {0xff})},
      {"level 0 header shorter than its fields", archive::listlzh, poked(lzh0, 0, {5})},
      {"packed size past the end", archive::listlzh, poked(lzh0, 7, {0xff, 0xff, 0xff, 0x7f})},
      {"level 2 header size past the end", archive::listlzh, poked(lzh2, 0, {0xff, 0xff})},
      {"level 2 extended header past its header", archive::listlzh, poked(lzh2, 24, {0xff, 0x7f})},
      {"unknown level", archive::listlzh, poked(lzh0, 20, {7})},
      {"level 2 header CRC", archive::listlzh, poked(lzh2, 0x20, {'X'})},
      {"ARJ member header CRC", archive::listarj, poked(arj, local + 4 + 10, {0x55})},
      {"ARJ main header CRC", archive::listarj, poked(arj, 10, {0x55})},
      {"ARJ basic header size past the end", archive::listarj, poked(arj, 2, {0xff, 0x7f})},
      {"ARC packed size past the end", archive::listarc, poked(arc, 15, {0xff, 0xff, 0xff, 0x7f})},
      {"ARC method unknown", archive::listarc, poked(arc, 1, {0x40})},
  };
  for (const auto& l : lies) {
    SCOPED_TRACE(l.what);
    listing got = listbytes(l.list, l.bytes);
    EXPECT_NE(got.refused, refusal::none);
  }
  // A changed byte of member data changes no header: the listing stands (the unpacker's own CRC
  // check is what catches it).
  EXPECT_EQ(listbytes(archive::listarj, poked(arj, arj.size() - 40, {0x55})).refused,
            refusal::none);
}

TEST(Listing, TheArchivesContentPromisesTheLastOfTwoMembersOfOneName) {
  listing l;
  l.members = {
      {"DUP.TXT", 9, false}, {"SUB/A.TXT", 3, false}, {"dup.txt", 6, false}, {"EMPTY", 0, true}};
  archive::content c = archive::contentof(l);
  EXPECT_EQ(c.files(), (std::map<std::string, std::uint64_t>{{"DUP.TXT", 6}, {"SUB/A.TXT", 3}}));
  EXPECT_EQ(c.folders(), (std::set<std::string>{"EMPTY", "SUB"}));
  EXPECT_FALSE(c.clashes());

  archive::content same;
  same.addfile("dup.txt", 6);
  same.addfile("sub/a.txt", 3);
  same.addfolder("empty");
  EXPECT_EQ(archive::compare(c, same), archive::comparison::same) << "case does not count";

  archive::content shorter = same;
  shorter.addfile("sub/a.txt", 2);
  EXPECT_EQ(archive::compare(c, shorter), archive::comparison::missing);
  archive::content more = same;
  more.addfile("EXTRA.TXT", 1);
  EXPECT_EQ(archive::compare(c, more), archive::comparison::unexpected);
  archive::content morefolders = same;
  morefolders.addfolder("NEW");
  EXPECT_EQ(archive::compare(c, morefolders), archive::comparison::unexpected);
  archive::content twice = same;
  twice.addfile("DUP.TXT", 6);
  EXPECT_TRUE(twice.clashes()) << "two files whose names differ only in case are no board's";
  EXPECT_EQ(archive::compare(c, twice), archive::comparison::unexpected);
  archive::content nofolder;
  nofolder.addfile("DUP.TXT", 6);
  nofolder.addfile("SUB/A.TXT", 3);
  EXPECT_EQ(archive::compare(c, nofolder), archive::comparison::missing)
      << "the empty folder is lost";
}

}  // namespace
