#!/bin/bash
# Throughput of whole stowit runs on a generated board, side by side with what the same work
# costs done by hand, as medians of several runs, each figure on two cores (taskset, CORES) and
# on all the cores this script may use:
#   1. ZIP intake: 1,000 ZIPs of 256 KB, from FILES.BBS and again from tickets, against two
#      floors and against the per-file script an operator would write (zip -z for the comment,
#      cp, rm). The plain floor is one cp of all the files to the upload folder and one rm; the
#      durable floor is what any mover that may not lose a file in a power cut must do, file by
#      file (tests/tools/durablefloor): copy, fdatasync the copy, fsync the upload folder, unlink.
#      stowit makes every file durable before it erases it, so the durable floor is its measure.
#      The tickets carry "Size" and "Crc" lines, as a file network's do, so stowit's figure
#      includes checking each file against them.
#   2. ZIP intake of 600 ZIPs of 256 KB from FILES.BBS against the durable floor alone: the
#      measure of making several files durable with one sync (target 1.0x).
#   3. Repack: 50 ARJ archives of about 2 MB, text and binary, against the bare tools (arj e,
#      then zip -r -6 -m, per archive).
#   4. Repack against the unpack alone, on two sets of 30 ARJ archives made of the same bytes on
#      every machine (repackseed) and packed by the real arj, the whole run against arj x of each
#      archive alone, with the total size of the ZIPs it made: programs as they were shipped
#      (about 300 KB: a folder DOCS with a read-me and a manual, a program, a data file that does
#      not compress) and uploads as boards get them (about 800 KB: a text of 400 KB in a folder,
#      200 KB of random bytes, 200 KB of low-entropy data).
#   5. Lookup scaling: time per file for 1,000 new files against index files that already hold
#      10,000, 100,000 and 1,000,000 entries in all.
#   6. One index file: 1,000 new files whose names all go to FILEBASE.Z, against a FILEBASE.Z of
#      1,000,000 entries and against an empty file base, on all cores and on two.
#   7. A backlog: 10,000 small files waiting in one intake folder, one in ten an ARJ, against
#      1,000 of them, from FILES.BBS and from tickets, as the cost per file.
#
# Then the total size of the ZIPs made of the test fixtures (tests/fixtures/convert), which no
# change to the pack may grow by more than 1%.
#
#   bench/throughput.sh BINDIR      (RUNS, REPACKRUNS, UNPACKRUNS, SIZES, ONEFILE, ONEFILERUNS,
#                                    BACKLOG, BACKLOGRUNS and CORES override the defaults; CORES is
#                                    the taskset list of the two cores, 0,1)
set -euo pipefail

bin=$(cd "${1:-build/bin}" && pwd)
runs=${RUNS:-5}
repackruns=${REPACKRUNS:-3}
unpackruns=${UNPACKRUNS:-9}
sizes=${SIZES:-"10000 100000 1000000"}
began=$(date +%s)
here=$(cd "$(dirname "$0")" && pwd)
for tool in stowit fbseed repackseed durablefloor; do
  [ -x "$bin/$tool" ] || { echo "throughput: $bin/$tool is not built" >&2; exit 1; }
done
for tool in zip arj taskset; do
  command -v "$tool" >/dev/null || { echo "throughput: $tool is not installed" >&2; exit 1; }
done

# The core settings: the two cores, then all this script may use (the one setting on a machine of
# two cores or fewer). The script's own shell is pinned to a setting, and what it starts inherits it.
allcores=$(taskset -pc $$ | sed 's/.*: //')
allcount=$(nproc)
if [ "$allcount" -gt 2 ]; then
  settings=("${CORES:-0,1}" "$allcores")
  counts=(2 "$allcount")
else
  settings=("$allcores")
  counts=("$allcount")
fi
pin() { taskset -pc "${settings[$1]}" $$ >/dev/null; }
unpin() { taskset -pc "$allcores" $$ >/dev/null; }

work=$(mktemp -d "${TMPDIR:-/tmp}/stowit-throughput-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# The executables as they are now: a rebuild during the runs must not change what is measured.
mkdir -p "$work/bin"
cp "$bin/stowit" "$bin/fbseed" "$bin/repackseed" "$bin/durablefloor" "$work/bin/"
bin=$work/bin
board=$work/board
intake=$board/intake
files=$board/tarn/files
upload=$board/tarn/download
comment=$board/tarn/quorvale.asc
mkdir -p "$intake" "$files" "$upload"
printf 'Stored by the Quorvale board\r\nCall 555-0100\r\n' >"$comment"

now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The median of the ratios of two kinds of run, round by round: the runs of one round meet the same
# load on a disk that others share, where the medians of each kind may come from different loads.
pairedratio() {
  paste -d' ' <(echo "${took[$1]}" | tr ' ' '\n' | grep .) <(echo "${took[$2]}" | tr ' ' '\n' | grep .) |
    awk '{ print $1 / $2 }' | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'
}
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "MISSED" }'; }

# A fresh intake folder and an empty file base; the file base is seeded by the lookup runs.
resetboard() {
  find "$intake" "$upload" -mindepth 1 -delete
  : >"$files/FILEBASE.DAT"
  find "$files" -name 'FILEBASE.?' -delete
  cp -r "$1/." "$intake/"
}

runstowit() { (cd "$intake" && env -u COMSPEC DOSROOT="$board" "$bin/stowit" >"$work/stowit.log"); }

# A broken run would be fast; a figure counts only when every file reached the upload folder
# and the file base.
checkstowit() {
  local want=$1 got records
  got=$(find "$upload" -type f | wc -l)
  records=$(( $(stat -c %s "$files/FILEBASE.DAT") / 338 - ${2:-0} ))
  if [ "$got" -ne "$want" ] || [ "$records" -ne "$want" ]; then
    echo "throughput: stowit stored $got files and $records records, not $want ($stage); its output ended:" >&2
    tail -c 500 "$work/stowit.log" >&2
    exit 1
  fi
}

# timed NAME PRISTINE CHECK COMMAND...: one run after a reset; appends nanoseconds to NAME.
declare -A took
timed() {
  local name=$1 pristine=$2 check=$3 start end
  stage=$name
  shift 3
  resetboard "$pristine"
  sync
  start=$(now)
  "$@"
  end=$(now)
  $check
  took[$name]="${took[$name]:-} $((end - start))"
}
nocheck() { :; }
med() { echo "${took[$1]}" | median; }

names() {  # COUNT FIRSTNUMBER: DOS names spread over the letters A to Z, as uploads are
  local i letters=ABCDEFGHIJKLMNOPQRSTUVWXYZ
  for ((i = 0; i < $1; i++)); do
    printf '%s%07d.ZIP\n' "${letters:i % 26:1}" $(($2 + i))
  done
}

# --- the inputs -------------------------------------------------------------------------------
gen=$work/gen
mkdir -p "$gen"
head -c 262000 /dev/urandom >"$gen/DATA.BIN"
(cd "$gen" && zip -q -0 one.zip DATA.BIN)

zipfiles=$work/zipfiles     # 1,000 ZIPs and a FILES.BBS listing them
ticfiles=$work/ticfiles     # the same ZIPs, each with a ticket
mkdir -p "$zipfiles" "$ticfiles"
# The ZIP's CRC-32 as a ticket states it, from the trailer gzip writes (little-endian, as od reads
# it on this machine), and its length.
zipcrc=$(gzip -c "$gen/one.zip" | tail -c 8 | od -An -tx4 -N4 | tr -d ' \n' | tr a-f A-F)
zipsize=$(stat -c %s "$gen/one.zip")
n=0
while read -r name; do
  n=$((n + 1))
  cp "$gen/one.zip" "$zipfiles/$name"
  printf '%s  Benchmark upload number %d\r\n' "$name" "$n" >>"$zipfiles/FILES.BBS"
  printf 'Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile %s\r\nDesc Benchmark upload number %d\r\nSize %s\r\nCrc %s\r\n' \
    "$name" "$n" "$zipsize" "$zipcrc" >"$ticfiles/$(printf 'TK%06d.TIC' "$n")"
done < <(names 1000 1)
cp "$zipfiles"/*.ZIP "$ticfiles/"
zip600files=$work/zip600files  # the first 600 of them and a FILES.BBS listing them
mkdir -p "$zip600files"
head -n 600 "$zipfiles/FILES.BBS" >"$zip600files/FILES.BBS"
while read -r name rest; do cp "$zipfiles/$name" "$zip600files/"; done <"$zip600files/FILES.BBS"

arjfiles=$work/arjfiles     # 50 ARJs of text and binary, and a FILES.BBS listing them
mkdir -p "$arjfiles" "$gen/arj"
head -c 1400000 /dev/urandom >"$gen/arj/DATA.BIN"
od -An -tx1 -w32 -v <(head -c 600000 /dev/urandom) >"$gen/arj/DUMP.TXT"
(cd "$gen/arj" && arj a -y -i "$gen/one.arj" DATA.BIN DUMP.TXT >/dev/null)
for ((i = 1; i <= 50; i++)); do
  name=$(printf 'R%07d.ARJ' "$i")
  cp "$gen/one.arj" "$arjfiles/$name"
  printf '%s  Benchmark archive %d\r\n' "$name" "$i" >>"$arjfiles/FILES.BBS"
done
arjsize=$(stat -c %s "$gen/one.arj")

# 30 ARJs of one of repackseed's shapes, each a folder, text and binary members, and a FILES.BBS
repackset() {  # FOLDER SHAPE PREFIX
  local i name
  mkdir -p "$1"
  for ((i = 1; i <= 30; i++)); do
    name=$(printf '%s%07d.ARJ' "$3" "$i")
    "$bin/repackseed" "$gen/$2$i" "$i" "$2"
    (cd "$gen/$2$i" && arj a -r -y -i "$1/$name" '*' >/dev/null)
    printf '%s  Benchmark %s %d\r\n' "$name" "$2" "$i" >>"$1/FILES.BBS"
  done
}
progfiles=$work/progfiles    # 30 ARJs of about 300 KB, as programs were shipped
repackset "$progfiles" programs P
progsize=$(cat "$progfiles"/*.ARJ | wc -c)
upfiles=$work/upfiles        # 30 ARJs of about 800 KB unpacked, as uploads come
repackset "$upfiles" uploads U
upsize=$(cat "$upfiles"/*.ARJ | wc -c)
upunpacked=$(find "$gen" -path "$gen/uploads*" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

smallfiles=$work/smallfiles  # 1,000 new 1 KB ZIPs for the lookup runs: the lookup dominates
mkdir -p "$smallfiles"
head -c 1000 /dev/urandom >"$gen/SMALL.BIN"
(cd "$gen" && zip -q -0 small.zip SMALL.BIN)
n=0
while read -r name; do
  n=$((n + 1))
  cp "$gen/small.zip" "$smallfiles/$name"
  printf '%s  New upload %d\r\n' "$name" "$n" >>"$smallfiles/FILES.BBS"
done < <(names 1000 9000000)

# --- the ways of doing the work ---------------------------------------------------------------
floor() { cp "$intake"/*.ZIP "$upload/" && rm -f "$intake"/*.ZIP "$intake"/*.TIC; }
durablefloor() { "$bin/durablefloor" "$upload" "$intake"/*.ZIP && rm -f "$intake"/*.TIC; }
operator() {
  local f
  for f in "$intake"/*.ZIP; do
    zip -q -z "$f" <"$comment"
    cp "$f" "$upload/"
    rm "$f"
  done
  rm -f "$intake"/*.TIC
}
baretools() {
  local f
  for f in "$intake"/*.ARJ; do
    rm -rf "$intake/test" && mkdir "$intake/test"
    arj e -y -i "$f" "$intake/test/" >/dev/null
    (cd "$intake/test" && zip -q -r -6 -m "${f%.ARJ}.ZIP" .)
    rm "$f"
  done
}
unpackalone() {
  local f
  for f in "$intake"/*.ARJ; do
    arj x -y -i "$f" "$intake/unpacked/${f##*/}/" >/dev/null
  done
}
check1000() { checkstowit 1000; }
check50() { checkstowit 50; }
check600() { checkstowit 600; }
# The ZIPs a run made, in bytes, once it has been checked.
declare -A zipbytes
check30() {
  checkstowit 30
  zipbytes[$stage]=$(cat "$upload"/*.ZIP | wc -c)
}

# Each round runs every way of doing the work once on each core setting, so that the runs compared
# meet about the same load on a machine and a disk that others share.
for ((r = 0; r < runs; r++)); do
  for c in "${!settings[@]}"; do
    pin "$c"
    timed zip.stowit.$c "$zipfiles" check1000 runstowit
    timed zip.durable.$c "$zipfiles" nocheck durablefloor
    timed zip.floor.$c "$zipfiles" nocheck floor
    timed zip.operator.$c "$zipfiles" nocheck operator
    timed tic.stowit.$c "$ticfiles" check1000 runstowit
    timed tic.durable.$c "$ticfiles" nocheck durablefloor
    timed tic.floor.$c "$ticfiles" nocheck floor
    timed tic.operator.$c "$ticfiles" nocheck operator
    timed zip600.stowit.$c "$zip600files" check600 runstowit
    timed zip600.durable.$c "$zip600files" nocheck durablefloor
  done
done
for ((r = 0; r < repackruns; r++)); do
  for c in "${!settings[@]}"; do
    pin "$c"
    timed arj.stowit.$c "$arjfiles" check50 runstowit
    timed arj.bare.$c "$arjfiles" nocheck baretools
  done
done
for ((r = 0; r < unpackruns; r++)); do
  for c in "${!settings[@]}"; do
    pin "$c"
    timed prog.stowit.$c "$progfiles" check30 runstowit
    timed prog.unpack.$c "$progfiles" nocheck unpackalone
    timed up.stowit.$c "$upfiles" check30 runstowit
    timed up.unpack.$c "$upfiles" nocheck unpackalone
  done
done
unpin

# Lookup: the seeded file base is kept, and cut back to its seeded length after each run.
declare -A seededlength
for size in $sizes; do
  find "$files" -name 'FILEBASE.*' -delete
  "$bin/fbseed" "$files" "$size"
  for f in "$files"/FILEBASE.*; do seededlength[$f]=$(stat -c %s "$f"); done
  for ((r = 0; r < runs; r++)); do
    for c in "${!settings[@]}"; do
      pin "$c"
      find "$intake" "$upload" -mindepth 1 -delete
      cp -r "$smallfiles/." "$intake/"
      for f in "${!seededlength[@]}"; do truncate -s "${seededlength[$f]}" "$f"; done
      sync
      stage="lookup against $size entries"
      start=$(now)
      runstowit
      end=$(now)
      checkstowit 1000 "$size"
      took[lookup.$size.$c]="${took[lookup.$size.$c]:-} $((end - start))"
    done
    unpin
  done
  unset seededlength
  declare -A seededlength
done

# The ZIPs made of the test fixtures that are repacked (most are tiny, some refused).
fixtures=$work/fixtures
mkdir -p "$fixtures"
for f in "$here/../tests/fixtures/convert/"*.{ARJ,LZH,ARC,TXT}; do
  cp "$f" "$fixtures/"
  printf '%s  Test fixture\r\n' "${f##*/}" >>"$fixtures/FILES.BBS"
done
resetboard "$fixtures"
runstowit || true  # the refused ones are kept, as they should be
fixturezips=$(find "$upload" -name '*.ZIP' | wc -l)
fixturebytes=$(find "$upload" -name '*.ZIP' -exec cat {} + | wc -c)
# One index file: the file base of ONEFILE entries, all in FILEBASE.Z, is seeded once and cut back
# to its seeded length after each run; the empty one is emptied. The two kinds take turns in each
# of ONEFILERUNS rounds (more than the others: the two differ by little against the syncs'
# spread on a shared disk), on all cores and then on cores 0 and 1.
onefilesize=${ONEFILE:-1000000}
onefileruns=${ONEFILERUNS:-9}
onefileindex() {
  local new=$work/onefiles full=$board/tarn/onefull empty=$board/tarn/oneempty
  local i name cores r kind base start end datlength zlength got records
  local -a pin
  mkdir -p "$new" "$full" "$empty"
  for ((i = 0; i < 1000; i++)); do
    name=$(printf 'Z%07d.ZIP' $((9000000 + i)))
    cp "$gen/small.zip" "$new/$name"
    printf '%s  New upload %d\r\n' "$name" $((i + 1)) >>"$new/FILES.BBS"
  done
  "$bin/fbseed" "$full" "$onefilesize" Z
  datlength=$(stat -c %s "$full/FILEBASE.DAT")
  zlength=$(stat -c %s "$full/FILEBASE.Z")
  for cores in all 2; do
    pin=()
    [ $cores = 2 ] && pin=(taskset -c "${CORES:-0,1}")
    for ((r = 0; r < onefileruns; r++)); do
      for kind in $( ((r % 2)) && echo full empty || echo empty full); do
        find "$intake" "$upload" -mindepth 1 -delete
        cp -r "$new/." "$intake/"
        if [ $kind = full ]; then
          base=$full
          truncate -s "$datlength" "$full/FILEBASE.DAT"
          truncate -s "$zlength" "$full/FILEBASE.Z"
        else
          base=$empty
          find "$empty" -name 'FILEBASE.*' -delete
          : >"$empty/FILEBASE.DAT"
        fi
        sync
        start=$(now)
        (cd "$intake" && env -u COMSPEC DOSROOT="$board" "${pin[@]}" "$bin/stowit" \
          "-f\\TARN\\ONE${kind^^}\\" >"$work/stowit.log")
        end=$(now)
        got=$(find "$upload" -type f | wc -l)
        records=$(($(stat -c %s "$base/FILEBASE.DAT") / 338))
        [ $kind = full ] && records=$((records - onefilesize))
        if [ "$got" -ne 1000 ] || [ "$records" -ne 1000 ]; then
          echo "throughput: stowit stored $got files and $records records, not 1000 (one index file, $kind, $cores cores); its output ended:" >&2
          tail -c 500 "$work/stowit.log" >&2
          exit 1
        fi
        took[onefile.$cores.$kind]="${took[onefile.$cores.$kind]:-} $((end - start))"
      done
    done
  done
}
onefileindex

# A backlog: BACKLOG files (10,000) against a tenth of them, each set one in ten a small ARJ and
# the rest small ZIPs, listed in a FILES.BBS and again each with a ticket. Every file handled
# changes the intake folder, so whatever reads that folder per file or per archive shows here as
# a cost per file that grows with the backlog. The two sizes take turns in each of BACKLOGRUNS
# rounds, on all cores and on two.
backlogsize=${BACKLOG:-10000}
backlogruns=${BACKLOGRUNS:-3}
backlogset() {  # FOLDER COUNT KIND (bbs or tic)
  local i name
  mkdir -p "$1"
  for ((i = 1; i <= $2; i++)); do
    if ((i % 10 == 0)); then
      name=$(printf 'A%07d.ARJ' "$i")
      cp "$gen/small.arj" "$1/$name"
    else
      name=$(printf 'Z%07d.ZIP' "$i")
      cp "$gen/small.zip" "$1/$name"
    fi
    if [ "$3" = bbs ]; then
      printf '%s  Backlog file %d\r\n' "$name" "$i" >>"$1/FILES.BBS"
    else
      printf 'Area SDSUTIL\r\nOrigin 1:2/3\r\nFrom 1:2/4\r\nFile %s\r\nDesc Backlog file %d\r\n' \
        "$name" "$i" >"$1/$(printf 'TK%06d.TIC' "$i")"
    fi
  done
}
backlog() {
  local small=$((backlogsize / 10)) kind count cores r start end
  local -a pin
  od -An -tx1 -w32 -v <(head -c 1500 /dev/urandom) >"$gen/SMALL.TXT"
  (cd "$gen" && arj a -y -i small.arj SMALL.TXT >/dev/null)
  for kind in bbs tic; do
    backlogset "$work/backlog.$kind.$small" "$small" $kind
    backlogset "$work/backlog.$kind.$backlogsize" "$backlogsize" $kind
  done
  for cores in all 2; do
    pin=()
    [ $cores = 2 ] && pin=(taskset -c "${CORES:-0,1}")
    for ((r = 0; r < backlogruns; r++)); do
      for kind in bbs tic; do
        for count in $( ((r % 2)) && echo "$backlogsize $small" || echo "$small $backlogsize"); do
          resetboard "$work/backlog.$kind.$count"
          sync
          stage="backlog of $count, $kind, $cores cores"
          start=$(now)
          (cd "$intake" && env -u COMSPEC DOSROOT="$board" "${pin[@]}" "$bin/stowit" >"$work/stowit.log")
          end=$(now)
          checkstowit "$count"
          took[backlog.$cores.$kind.$count]="${took[backlog.$cores.$kind.$count]:-} $(((end - start) / count))"
        done
      done
    done
  done
}
backlog

# --- the table --------------------------------------------------------------------------------
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
echo
echo "stowit throughput: ${model:-this machine}, on ${counts[0]} cores${settings[1]:+ (taskset -c ${settings[0]}) and on all ${counts[1]}};"
echo "medians of $runs runs ($repackruns for repack, $unpackruns against the unpack)"
echo
printf '%-38s %5s %10s %10s %10s %10s %9s %9s %9s\n' "work" "cores" "stowit" "durable" "floor" \
  "operator" "/durable" "/floor" "/operator"
for kind in zip tic; do
  label="ZIP intake, FILES.BBS"; [ $kind = tic ] && label="ZIP intake, tickets"
  for c in "${!settings[@]}"; do
    s=$(med $kind.stowit.$c); d=$(med $kind.durable.$c); f=$(med $kind.floor.$c); o=$(med $kind.operator.$c)
    r=$(pairedratio $kind.stowit.$c $kind.durable.$c)
    printf '%-38s %5s %9ss %9ss %9ss %9ss %8sx %8sx %8sx   target <= 1.3x durable floor: %s\n' \
      "$label (1000 x 256 KB)" "${counts[$c]}" "$(seconds "$s")" "$(seconds "$d")" "$(seconds "$f")" \
      "$(seconds "$o")" "$r" "$(ratio "$s" "$f")" "$(ratio "$s" "$o")" "$(verdict "$r" 1.3)"
  done
done
for c in "${!settings[@]}"; do
  s=$(med zip600.stowit.$c); d=$(med zip600.durable.$c)
  r=$(pairedratio zip600.stowit.$c zip600.durable.$c)
  printf '%-38s %5s %9ss %9ss %10s %10s %8sx %9s %9s   target <= 1.0x (syncs in groups): %s\n' \
    "ZIP intake, FILES.BBS (600 x 256 KB)" "${counts[$c]}" "$(seconds "$s")" "$(seconds "$d")" "" "" \
    "$r" "" "" "$(verdict "$r" 1.0)"
done
echo "(durable floor: copy, fdatasync, fsync of the folder, unlink per file; floor: one cp, one rm;"
echo " /durable is the median of the rounds' own ratios, the others ratios of the medians)"
echo
printf '%-38s %5s %10s %10s %12s\n' "work" "cores" "stowit" "bare tools" "stowit/bare"
for c in "${!settings[@]}"; do
  s=$(med arj.stowit.$c); b=$(med arj.bare.$c)
  printf '%-38s %5s %9ss %9ss %11sx   target <= 1.1x: %s\n' "Repack, 50 ARJ of $((arjsize / 1024)) KB" \
    "${counts[$c]}" "$(seconds "$s")" "$(seconds "$b")" "$(ratio "$s" "$b")" \
    "$(verdict "$(ratio "$s" "$b")" 1.1)"
done
echo
printf '%-44s %5s %10s %10s %14s %12s\n' "Repack against the unpack alone" "cores" "stowit" "unpack" \
  "stowit/unpack" "ZIPs"
for set in prog up; do
  if [ $set = prog ]; then
    label="programs, 30 ARJ of $((progsize / 30 / 1024)) KB"
  else
    label="uploads, 30 ARJ of $((upunpacked / 30 / 1024)) KB unpacked"
  fi
  for c in "${!settings[@]}"; do
    s=$(med $set.stowit.$c); u=$(med $set.unpack.$c)
    r=$(pairedratio $set.stowit.$c $set.unpack.$c)
    printf '%-44s %5s %9ss %9ss %13sx %12s   target <= 1.5x: %s\n' "$label" "${counts[$c]}" \
      "$(seconds "$s")" "$(seconds "$u")" "$r" "${zipbytes[$set.stowit.$c]} B" "$(verdict "$r" 1.5)"
  done
done
echo "(stowit/unpack is the median of the rounds' own ratios; ZIPs: the total bytes of the 30 made)"
echo
printf '%-34s %5s %14s %14s %14s\n' "lookup, 1000 new files against" "cores" "per file" "time growth" \
  "index growth"
for c in "${!settings[@]}"; do
  first=""
  for size in $sizes; do
    t=$(med lookup.$size.$c)
    perfile=$(awk -v ns="$t" 'BEGIN { printf "%.3f ms", ns / 1000 / 1e6 }')
    if [ -z "$first" ]; then first=$t; firstsize=$size; fi
    printf '%-34s %5s %14s %13sx %13sx\n' "$size entries" "${counts[$c]}" "$perfile" \
      "$(ratio "$t" "$first")" "$(ratio "$size" "$firstsize")"
  done
done
echo "(target: time growth no faster than index growth)"
echo
echo "ZIPs made of the test fixtures: $fixturezips, $fixturebytes bytes in all"
echo "(the throughput runs took $(( $(date +%s) - began )) s)"

onefileindexrow() {
  local label=$onefilesize cores f e r verdicts=met
  [ $((onefilesize % 1000000)) -eq 0 ] && label="$((onefilesize / 1000000))M"
  echo
  printf '%-34s %12s %12s %8s %12s %12s %8s\n' "1000 new files, each file" "all cores" "empty base" \
    "/empty" "2 cores" "empty base" "/empty"
  printf '%-34s' "$label entries in one index file"
  for cores in all 2; do
    f=$(med onefile.$cores.full)
    e=$(med onefile.$cores.empty)
    r=$(pairedratio onefile.$cores.full onefile.$cores.empty)
    [ "$(verdict "$r" 1.1)" = met ] || verdicts=MISSED
    printf ' %12s %12s %7sx' "$(awk -v ns="$f" 'BEGIN { printf "%.3f ms", ns / 1000 / 1e6 }')" \
      "$(awk -v ns="$e" 'BEGIN { printf "%.3f ms", ns / 1000 / 1e6 }')" "$r"
  done
  printf '   target <= 1.1x: %s\n' "$verdicts"
  echo "(medians of $onefileruns runs; /empty is the median of the rounds' own ratios; 2 cores: taskset -c ${CORES:-0,1})"
}
onefileindexrow

backlogrow() {
  local small=$((backlogsize / 10)) kind cores big little r
  echo
  printf '%-34s %5s %14s %14s %8s\n' "backlog, one in ten an ARJ" "cores" "$backlogsize files" \
    "$small files" "growth"
  for kind in bbs tic; do
    for cores in all 2; do
      big=$(med backlog.$cores.$kind.$backlogsize)
      little=$(med backlog.$cores.$kind.$small)
      r=$(pairedratio backlog.$cores.$kind.$backlogsize backlog.$cores.$kind.$small)
      printf '%-34s %5s %14s %14s %7sx   target <= 1.1x: %s\n' \
        "$([ $kind = bbs ] && echo FILES.BBS || echo tickets), cost per file" "$cores" \
        "$(awk -v ns="$big" 'BEGIN { printf "%.3f ms", ns / 1e6 }')" \
        "$(awk -v ns="$little" 'BEGIN { printf "%.3f ms", ns / 1e6 }')" "$r" "$(verdict "$r" 1.1)"
    done
  done
  echo "(medians of $backlogruns runs; growth is the median of the rounds' own ratios of the cost per file)"
}
backlogrow
