#pragma once
// What became of a file handed to the catalogue, and the line that tells the console why it was
// not catalogued.

#include <string>
#include <string_view>

namespace filebase {

// Every outcome but catalogued and noterased leaves the file in the intake folder and the file base
// as it was, takes back a copy that the append made once it had arrived whole, and prints one
// console line that names the file and the reason.
enum class appendresult {
  catalogued,     // copied, record and index entry written, the intake copy erased (or another
                  // node had catalogued these very bytes under the name meanwhile)
  nofacts,        // notefilefacts could not open the file: nothing done
  notthere,       // notefilefacts found no file of the name in the intake folder: nothing done
  toolarge,       // longer than a record's 32-bit length holds (4 GiB or more): nothing done
  notcopied,      // the copy did not reach the upload folder whole: nothing written
  samefile,       // the upload folder holds the intake file itself (a link, or the same
                  // folder): a copy would be the file, and its erase would leave it nowhere
  nametaken,      // the upload folder holds another file of that name, in some spelling, or one
                  // that another node catalogued meanwhile: nothing copied or written
  changed,        // the file changed after notefilefacts, or another process held a write
                  // lease on it then: it is still being written
  locked,         // a file base region stayed locked ("File base locked: NAME not catalogued")
  notwritable,    // the file base refused the write: read-only, or gone
  diskfull,       // no room for the record or the entry
  copynotsynced,  // the copy could not be made durable (a failed write, a file system that
                  // refuses to sync): taken back
  basenotsynced,  // the record or the entry could not be made durable: taken back
  noterased,      // catalogued, but the intake copy could not be erased: the next run finds it
                  // in the file base and erases it then
};

// "File base locked: NAME not catalogued" and the like; uppath is the upload folder as the
// settings give it. Nothing for catalogued.
std::string notcataloguedline(appendresult why, std::string_view name, std::string_view uppath);

}  // namespace filebase
