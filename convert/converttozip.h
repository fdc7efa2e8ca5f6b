#pragma once
// Making sure a file is a ZIP carrying the board's comment: LZH, ARC, ARJ and text files are
// repacked into a new ZIP of the same base name through the outside tools.

#include <string>

#include "host/plainfile.h"
#include "host/result.h"

namespace convert {

enum class kind { none, zip, lzh, arc, arj, txt };

struct conversion {
  kind recognised = kind::none;
  // False when a repack failed; the source is then untouched and the name unchanged.
  bool succeeded = true;
  // The file a successful repack was made from. It stays in the intake folder beside the new ZIP
  // until the caller knows what became of the ZIP: a run killed before then leaves the source.
  std::string source;
  host::heldfile sourcefile;  // the source, as held
  // What is to be catalogued under the name the conversion leaves: the file given, or the new
  // ZIP as the pack wrote it. Nothing when the conversion failed.
  host::heldfile file;
};

class unpackahead;
struct zipname;

// name is a bare file name in the working directory, and held the file under it, opened as a
// plain file (host/plainfile.h): everything the conversion reads of it, and every command it
// gives that names it, goes through held (nullptr when there is none: the file cannot be read). On
// a successful repack name becomes the new ZIP's name (the recognised extension and all behind it
// replaced by ".ZIP"). With ahead, an unpack made ahead of name is taken when there is one, and the
// next archive the pass will come to is unpacked while this one is packed (unpackahead.h).
// With as, the kind and the ZIP's name are taken from as (a ticket's name) instead of from name:
// for a file that a mailer stored under another name ("DUP.ZIP.1" for "DUP.ZIP").
conversion converttozip(std::string& name, const host::heldfile& held,
                        unpackahead* ahead = nullptr, const zipname* as = nullptr);

// The new ZIP has found its place (catalogued, found in the file base, or left to wait): the
// repack's source goes. Nothing for a file that was not repacked.
host::status removesource(const conversion& converted);

// The new ZIP newname stays in the intake folder in its source's place (its entry waits for a
// description): it and its name are made durable, and only then does the source go. False, with
// both left, when they cannot be.
bool replacesource(const conversion& converted, const std::string& newname);

// Removes the scratch folder test at the end of a run, unless what has that name is a folder of
// another user's (an outside interpreter looks it up in the intake folder), which stays. Under
// the built-in interpreter, whose test lies in the run's own home, a folder test of the run's
// own in the intake folder goes too: what a run under an outside one left.
void removescratch();

// The new ZIP could not be catalogued: it is removed and the source stays for a later run, so
// whatever names the source still names a file that is there. Nothing for a file that was not
// repacked.
void undorepack(const conversion& converted, const std::string& newname);

}  // namespace convert
