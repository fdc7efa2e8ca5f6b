#!/usr/bin/env bash
# Lays out a small sample board, runs stowit on it twice, and shows what it did.
#
#   tools/demo.sh BIN_DIR [BOARD_DIR]
#
# BIN_DIR holds stowit, dosshell and fbcat. The board goes into BOARD_DIR (made if missing,
# and it must be empty) or into a new temporary folder; either way it is kept for a look.
# The run uses the built-in command interpreter; DEMO_COMSPEC names another one to use instead.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BIN_DIR [BOARD_DIR]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
for tool in stowit dosshell fbcat; do
  [ -x "$bin/$tool" ] || { echo "$0: no $tool in $bin (build first: make build)" >&2; exit 2; }
done
fixtures="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/convert"
for f in LH5.LZH PACKED.ARC METHOD1.ARJ METHOD4.ARJ README.TXT DATA.BIN; do
  [ -f "$fixtures/$f" ] || { echo "$0: sample archive $fixtures/$f is missing" >&2; exit 2; }
done

if [ $# -eq 2 ]; then
  root=$2
  mkdir -p "$root"
  [ -z "$(ls -A "$root")" ] || { echo "$0: $root is not empty" >&2; exit 2; }
  root=$(cd "$root" && pwd)
else
  root=$(mktemp -d "${TMPDIR:-/tmp}/stowit-demo.XXXXXX")
fi

# DOS text: every line ends in CR LF.
dostext() { sed 's/$/\r/'; }

# A ZIP of the given files, made with the board's own pkzip so the demo needs nothing else.
makezip() {
  local zipname=$1
  shift
  mkdir "$intake/MKZIP"
  cp "$@" "$intake/MKZIP/"
  (cd "$intake" && "$bin/dosshell" /c "pkzip -mpr $zipname MKZIP\\*.*" >/dev/null)
  rmdir "$intake/MKZIP"
}

# The board: C:\TARN\FILES holds the file base, C:\TARN\DOWNLOAD receives the files, and the
# intake folder is where new files and tickets arrive.
intake="$root/intake"
mkdir -p "$root/tarn/files" "$root/tarn/download" "$intake"
: > "$root/tarn/files/FILEBASE.DAT"
dostext > "$root/tarn/quorvale.asc" <<'EOF'
 -=- Quorvale BBS -=- 1:2/3 -=- files for the discerning sysop -=-
EOF

# The names in a folder, on one line.
names() { (cd "$1" && echo $(ls)); }

runstowit() {
  if [ -n "${DEMO_COMSPEC:-}" ]; then
    (cd "$intake" && env DOSROOT="$root" COMSPEC="$DEMO_COMSPEC" "$bin/stowit" "$@")
  else
    (cd "$intake" && env -u COMSPEC DOSROOT="$root" "$bin/stowit" "$@")
  fi
  echo
}

# First run: one file is catalogued, so that it is already in the file base below.
printf 'An old favourite.\n' > "$root/oldie.txt"
makezip OLDIE.ZIP "$root/oldie.txt"
rm "$root/oldie.txt"
cp "$intake/OLDIE.ZIP" "$root/oldie.zip"
dostext > "$intake/FILES.BBS" <<'EOF'
OLDIE.ZIP     An old favourite
EOF
echo "== First run: OLDIE.ZIP goes into an empty file base"
runstowit

# Second run: new files listed in FILES.BBS, and tickets from the file network.
# The same OLDIE.ZIP once more: the file base holds it, so this copy only goes.
mv "$root/oldie.zip" "$intake/OLDIE.ZIP"
printf 'Disk utilities for the busy sysop.\n' > "$root/diskutil.doc"
makezip DISKUTIL.ZIP "$root/diskutil.doc" "$fixtures/DATA.BIN"
rm "$root/diskutil.doc"
cp "$fixtures/README.TXT" "$intake/RULES.TXT"
cp "$fixtures/LH5.LZH" "$intake/GAMES.LZH"
cp "$fixtures/PACKED.ARC" "$intake/SOURCES.ARC"
cp "$fixtures/METHOD4.ARJ" "$intake/EDITOR.ARJ"
dostext >> "$intake/FILES.BBS" <<'EOF'
DISKUTIL.ZIP  Disk utilities: check, sort and tidy your drives
              Works on floppies and hard disks alike
RULES.TXT     The board's rules, plain text
GAMES.LZH     Three small games, packed with LHarc
SOURCES.ARC   Sources of the games, in an ARC archive
EDITOR.ARJ    A tiny text editor, packed with ARJ
              Uploaded by: a kind caller
MISSING.ZIP   Announced, but never arrived
OLDIE.ZIP     An old favourite, uploaded again
EOF

cp "$fixtures/METHOD1.ARJ" "$intake/NODETOOL.ARJ"
printf 'Fidonews, this week.\n' > "$root/fnews.txt"
makezip FNEWS.ZIP "$root/fnews.txt"
rm "$root/fnews.txt"
printf 'Nodelist of the net, day 123.\n' > "$intake/NODELIST.123"
ticket() {  # ticket FILE AREA NAME DESCRIPTION
  printf 'Area %s\nOrigin 1:2/3\nFrom 1:2/4\nFile %s\nDesc %s\n' "$2" "$3" "$4" | dostext > "$intake/$1"
}
ticket TK000001.TIC SDSUTIL NODETOOL.ARJ "Node tools for the sysop"
ticket TK000002.TIC FIDONEWS FNEWS.ZIP "Fidonews, this week"
ticket TK000003.TIC SDSUTIL LOSTFILE.ZIP "Lost on the way"
ticket TK000004.TIC NODELIST NODELIST.123 "Nodelist, day 123"

echo
echo "== Second run: the intake folder before"
names "$intake"
echo
echo "== Second run: DOSROOT=$root stowit (in $intake)"
runstowit

echo
echo "== The catalogue (fbcat $root/tarn/files)"
"$bin/fbcat" "$root/tarn/files"
echo
echo "== FILES.BBS, with its markers (! catalogued, & already there, @ missing)"
tr -d '\r' < "$intake/FILES.BBS"
echo
echo "== Left in the intake folder"
names "$intake"
echo
echo "== The upload folder C:\\TARN\\DOWNLOAD"
names "$root/tarn/download"
echo
if [ -f "$root/tarn/download/GAMES.ZIP" ]; then
  echo "== The comment stamped on GAMES.ZIP and the rest (C:\\TARN\\QUORVALE.ASC)"
  tail -c "$(stat -c %s "$root/tarn/quorvale.asc")" "$root/tarn/download/GAMES.ZIP" | tr -d '\r'
  echo
fi

# The board's own side: CATVIEW.COM, one of the DOS test tools (assembled into BIN_DIR/dos with
# the tests), reads the catalogue through DOS calls under DOSBox, with the board as drive C:.
dostools="$bin/dos"
dosbox=${DOSBOX:-dosbox}
if ! command -v "$dosbox" > /dev/null; then
  echo "(The board's DOS view is skipped: DOSBox is not installed; make deps installs it, with the"
  echo " rest of what the tests need, and make build then assembles the DOS tools: tools/demo.sh build/bin)"
elif [ ! -f "$dostools/CATVIEW.COM" ]; then
  echo "(The board's DOS view is skipped: there is no $dostools/CATVIEW.COM; make build assembles it"
  echo " with the tests when nasm is installed: tools/demo.sh build/bin)"
else
  echo "== The board's DOS view of the catalogue (CATVIEW.COM \\TARN\\FILES under DOSBox)"
  reports=$(mktemp -d "${TMPDIR:-/tmp}/stowit-demo-dos.XXXXXX")
  if ! DOSBOX="$dosbox" "$(dirname "$0")/../tests/dos/dosrun.sh" "$root" "$dostools" "$reports" \
       'D:\CATVIEW.COM \TARN\FILES > E:\CATVIEW.TXT'; then
    rm -rf "$reports"
    echo "$0: DOSBox could not run CATVIEW.COM" >&2
    exit 1
  fi
  tr -d '\r' < "$reports/CATVIEW.TXT"
  rm -rf "$reports"
  echo
fi
echo "The board is kept in $root"
echo "Remove it with: rm -rf $root"
