#pragma once
// What a repack of each kind does, shared by the conversion and the unpack ahead: the kind's
// name in messages, its unpacking command line, the reader of its own listing, and whether the
// disk has room for what that listing promises.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/content.h"
#include "archive/listing.h"
#include "convert/converttozip.h"
#include "host/plainfile.h"

namespace convert {

struct repackkind {
  kind recognised;
  std::string_view text;    // as the messages name the kind
  std::string_view unpack;  // the unpacking command line: %s the source, %f the scratch folder
  archive::listing (*list)(const archive::readfunction& read);  // nullptr for a text file
};

// nullptr for a ZIP and for a kind that is not repacked.
const repackkind* repackkindof(kind recognised);

// The kind's unpacking command line for the source name into the scratch folder.
std::string unpackline(const repackkind& found, std::string_view name, std::string_view folder);

// What the source holds by its own account: the archive's headers, or the text file itself. The
// source is the file held as name; the second form opens name as a plain file.
archive::listing listingof(const repackkind& found, const std::string& name,
                           const host::plainfile& source);
archive::listing listingof(const repackkind& found, const std::string& name);

// The bytes the files of a content take unpacked.
std::uint64_t unpackedbytes(const archive::content& expected);

// Why an unpack of what the listing promises is not to be made here, or nullopt when it may be:
// its files and the ZIP made of them (at worst as large), beside promised bytes that another
// conversion has still to write, must leave a tenth of the intake folder's file system free;
// unpacked bytes of them are on the disk already (an unpack made ahead) and count as free. An
// archive that unpacks to more than the disk holds would fill it, and every other program of
// the board would fail while it is full. Nothing else is capped: a high ratio alone is no fault
// (disk images of zeros are real uploads).
std::optional<std::string> toolarge(const archive::content& expected, std::uint64_t promised = 0,
                                    std::uint64_t alreadyunpacked = 0);

}  // namespace convert
