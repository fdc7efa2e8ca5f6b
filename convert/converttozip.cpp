// Making sure a file is a ZIP carrying the board's comment.
#include "convert/converttozip.h"

#include <zip.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "host/dospath.h"
#include "host/fileops.h"
#include "host/runcommand.h"

namespace convert {

namespace {

struct extension {
  std::string_view text;
  kind recognised;
  std::string_view unpack;  // the unpacking command line, %s the source
};

// Tested in this order; the first found decides.
constexpr std::array<extension, 5> extensions{{
    {".ZIP", kind::zip, ""},
    {".LZH", kind::lzh, "lharc e %s test\\"},
    {".ARC", kind::arc, "pkxarc %s test\\"},
    {".ARJ", kind::arj, "arj e %s test\\"},
    {".TXT", kind::txt, "copy %s test"},
}};

std::string filledin(std::string_view pattern, const std::string& name) {
  std::string line(pattern);
  line.replace(line.find("%s"), 2, name);
  return line;
}

void stampcomment(const std::string& name) {
  host::runcommand(filledin("\\tarn\\zipnote %s \\tarn\\quorvale.asc", name));
}

// The pack is trusted only when what it left opens as a ZIP with members in it.
bool isnonemptyzip(const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(host::mapdospath(name).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return false;
  bool members = zip_get_num_entries(archive, 0) > 0;
  zip_discard(archive);
  return members;
}

bool scratchisempty() { return host::isdirectory("test") && host::regularfilesbelow("test").empty(); }

}  // namespace

conversion converttozip(std::string& name) {
  const extension* found = nullptr;
  std::size_t position = std::string::npos;
  for (const auto& e : extensions) {
    position = name.find(e.text);
    if (position != std::string::npos) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return {kind::none, true, {}};
  if (found->recognised == kind::zip) {
    stampcomment(name);
    return {kind::zip, true, {}};
  }

  const conversion failed{found->recognised, false, {}};
  std::printf("\nConverting %.*s to ZIP", 3, found->text.data() + 1);
  std::string newname = name.substr(0, position) + ".ZIP";
  // Packing into a ZIP that is already there would mix its members into the new one, and
  // removing a failed pack would destroy it: both files are left for someone to look at.
  if (host::isregularfile(newname) || host::isdirectory(newname)) return failed;

  host::runcommand("echo y | deldir test");
  host::runcommand("md test");
  // Left-overs in the scratch folder would end up in the new archive.
  if (!scratchisempty()) return failed;
  // The source stays until its replacement exists and has found its place, so a failed unpack or
  // pack, or a run killed on the way, loses nothing.
  if (host::runcommand(filledin(found->unpack, name)) != 0 || host::regularfilesbelow("test").empty()) {
    return failed;
  }

  std::printf("\nNew ZIP filename %s", newname.c_str());
  if (host::runcommand(filledin("pkzip -mpr %s test\\*.*", newname)) != 0 || !isnonemptyzip(newname)) {
    host::removefile(newname);
    return failed;
  }
  conversion repacked{found->recognised, true, name};
  name = newname;
  // An archive whose comment could not be set is catalogued all the same.
  stampcomment(name);
  return repacked;
}

void removesource(const conversion& converted) {
  if (!converted.source.empty()) host::removefile(converted.source);
}

void undorepack(const conversion& converted, const std::string& newname) {
  if (!converted.source.empty() && newname != converted.source) host::removefile(newname);
}

}  // namespace convert
