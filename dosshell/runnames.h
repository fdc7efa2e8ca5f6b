#pragma once
// The run's own names and the command lines built from them: the scratch folders, the comment
// file, the file base's files, the list, the tickets. The passes, the conversion, the catalogue,
// the driver and the guard that keeps the run's own files from being taken as uploads all read
// them here, so each is spelled once.

#include <string>
#include <string_view>

namespace dosshell {

// Below the intake folder: where a repack unpacks its archive and packs the new ZIP from.
inline constexpr std::string_view scratchfolder = "test";
// Beside it, a folder for each archive unpacked ahead of its turn. Not a DOS 8.3 name, so no
// upload can be called so.
inline constexpr std::string_view aheadfolder = "test.ahead";
// Under the built-in interpreter both lie in a folder of the run's own in the intake folder
// instead, whose name begins so and goes on with a few random letters (host/scratchhome.h). No
// DOS name either.
inline constexpr std::string_view homeprefix = ".stowit-scratch-";

// The board's ZIP comment, on the current drive; spelled as the stamp command names it.
inline constexpr std::string_view commentfile = "\\tarn\\quorvale.asc";

// In the file base folder: the records, and one index file per first character of a name.
inline constexpr std::string_view datafile = "FILEBASE.DAT";
inline constexpr std::string_view indexpattern = "FILEBASE.?";
std::string indexfile(std::string_view name);  // "FILEBASE." and the name's first character

// In the folder given by -b: the list of files with their descriptions.
inline constexpr std::string_view listfile = "FILES.BBS";

// In the intake folder: tickets just arrived, and those set aside while their file was missing.
inline constexpr std::string_view arrivedtickets = "TK*.TIC";
inline constexpr std::string_view setasidetickets = "TK*.BAD";

// The command lines.
std::string erasecommand(std::string_view name);                          // erase NAME >NUL
std::string copycommand(std::string_view name, std::string_view uppath);  // copy NAME UP >NUL
std::string deldircommand(std::string_view folder);                       // echo y | deldir DIR
std::string mdcommand(std::string_view folder);                           // md DIR
std::string stampcommand(std::string_view zipname);  // \tarn\zipnote NAME \tarn\quorvale.asc
std::string packcommand(std::string_view zipname);   // pkzip -mpr NAME test\*.*

}  // namespace dosshell
