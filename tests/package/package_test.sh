#!/usr/bin/env bash
# The Debian package carries a working stowit: built with cpack from the build tree, unpacked
# with dpkg -x into a temporary root, its manual pages render, its dependencies name the package
# of every library the executables link and the archivers they start, the executables are built
# with Debian's hardening flags and tell their version, it holds its copyright file, changelog
# and examples as Debian expects them and lintian finds nothing in it at the pedantic level but
# what its overrides file explains (where lintian is installed), its systemd units pass
# systemd-analyze verify and rate at least OK in systemd-analyze security, the crontab line and
# the service agree with each other and with the manual, installed with dpkg (into a copy of this
# machine) the units are disabled and a purge leaves nothing behind, and the sample board of the
# demo, run with the unpacked executables alone, ends as it should.
#
#   tests/package/package_test.sh BUILD_DIR SOURCE_DIR [release|sanitizers]
#
# A build with the sanitizers ships nothing: its package is checked as the release build's,
# except for Debian's hardening and lintian's informational and pedantic tags.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
kind=${3:-release}
work=$(mktemp -d "${TMPDIR:-/tmp}/stowit-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

# --- Build and unpack the package -----------------------------------------------------------

if ! (cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
debs=("$work"/out/stowit_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  ls -l "$work/out"
  echo "FAIL: expected one stowit_*.deb"
  exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb")"
root="$work/root"
dpkg-deb -x "$deb" "$root"
usrbin="$root/usr/bin"

# --- Contents --------------------------------------------------------------------------------

for tool in stowit dosshell fbcat; do
  check "usr/bin/$tool is an executable" test -x "$usrbin/$tool"
  check "usr/share/man/man1/$tool.1.gz is there" test -f "$root/usr/share/man/man1/$tool.1.gz"
  # Debian's hardening: a read-only relocation table, bound at start; fortified functions.
  [ "$kind" = release ] || continue
  check "$tool has a read-only relocation table (relro)" grep -q GNU_RELRO <(readelf -lW "$usrbin/$tool")
  check "$tool is bound at start (bindnow)" grep -qE 'BIND_NOW|FLAGS_1.*NOW' <(readelf -dW "$usrbin/$tool")
done
if [ "$kind" = release ]; then
  check "stowit calls fortified functions" grep -q '_chk' <(objdump -T "$usrbin/stowit")
else
  echo "a build with the sanitizers: Debian's hardening is not checked"
fi
upstream=$(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')
for tool in dosshell fbcat; do
  check "$tool --version says $tool $upstream" test "$("$usrbin/$tool" --version)" = "$tool $upstream"
done
units="$root/usr/lib/systemd/system"
for unit in stowit.service stowit.timer stowit.path stowit@.service stowit@.timer stowit@.path; do
  check "usr/lib/systemd/system/$unit is there" test -f "$units/$unit"
done

# --- Dependencies ----------------------------------------------------------------------------

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names, one per line, without versions or alternatives' separators.
depnames=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d')
# grep reads to the end (no -q) so that, under pipefail, a match never costs the writer a SIGPIPE.
depends_on() { printf '%s\n' "$depnames" | grep -x "$1" >/dev/null; }

for archiver in arj nomarch lhasa; do
  check "depends on $archiver" depends_on "$archiver"
done

# The Debian package that holds a shared library, found from where the loader takes it.
owner() {
  local lib=$1 candidate found
  for candidate in "$lib" "/usr$lib" "$(readlink -f "$lib")"; do
    found=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | sed 's/[:,].*//') || true
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
  done
  return 1
}
for tool in stowit dosshell fbcat; do
  exe="$usrbin/$tool"
  [ -x "$exe" ] || continue
  if readelf -d "$exe" | grep -E 'RPATH|RUNPATH' | grep "$build" >/dev/null; then
    fail "$tool looks for libraries in the build tree"
  fi
  if ldd "$exe" | grep 'not found' >/dev/null; then
    fail "$tool needs a library that is not installed: $(ldd "$exe" | grep 'not found')"
  fi
  for needed in $(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$exe" | awk -v lib="$needed" '$1 == lib && $3 ~ /^\// { print $3 }')
    if [ -z "$path" ]; then
      fail "$tool: cannot tell where $needed comes from"
      continue
    fi
    if ! pkg=$(owner "$path"); then
      fail "$tool: no Debian package holds $path"
      continue
    fi
    check "$tool needs $needed: depends on $pkg" depends_on "$pkg"
  done
done

# --- Manual pages ----------------------------------------------------------------------------

for page in stowit dosshell fbcat; do
  file="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$file" ] || continue
  # The pages that hold tables say so on their first line, as man(1) reads it: tbl runs first.
  warnings=$(zcat "$file" | groff -t -man -ww -z 2>&1) || true
  check "$page(1) has no formatting warnings${warnings:+: $warnings}" test -z "$warnings"
  MANWIDTH=80 man -l "$file" > "$work/$page.txt" 2>"$work/$page.err" || true
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    check "$page(1) renders its $section section" grep -q "^$section" "$work/$page.txt"
  done
done
if [ -f "$work/stowit.txt" ]; then
  for section in OPTIONS "DOS PATHS" "COMMAND INTERPRETER" ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    check "stowit(1) renders its $section section" grep -q "^$section" "$work/stowit.txt"
  done
  # The usage text quoted in the manual is the one the program prints.
  usage=$(cd "$work" && env -u COMSPEC "$usrbin/stowit" '-?' | tail -n1)
  check "stowit(1) quotes the usage line '$usage'" grep -qF -- "$usage" "$work/stowit.txt"
fi

# --- Debian's own checks ----------------------------------------------------------------------

doc="$root/usr/share/doc/stowit"
check "the copyright file is machine-readable (DEP-5)" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
# The licence's permission text, indented, an empty line as " .", is the copyright file's last part.
permission=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /')
check "the copyright file carries LICENSE's text" test "$(tail -n "$(printf '%s\n' "$permission" | wc -l)" "$doc/copyright")" = "$permission"
check "changelog.Debian.gz is gzip's -9n (no name, no time stamp)" \
  test "$(od -An -tx1 -j3 -N6 "$doc/changelog.Debian.gz" | tr -d ' ')" = "000000000002"
if command -v dpkg-parsechangelog > /dev/null; then
  entry=$(zcat "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)
  check "the changelog's entry is the package's version ($entry)" test "$entry" = "$(dpkg-deb -f "$deb" Version)"
fi
maintainer=$(dpkg-deb -f "$deb" Maintainer)
check "the maintainer address is no local one ($maintainer)" test -z "$(printf '%s' "$maintainer" | grep -E '@(localhost|[^.>]*)>')"

# Lintian on the package, at the pedantic level with its informational tags: nothing. What it is
# told to let pass is in the package's own overrides file, each with its reason beside it.
if [ "$kind" = release ]; then
  lintianlevel=(--pedantic --display-info --fail-on error,warning,info,pedantic) lintiantags='^[EWIP]:'
else
  lintianlevel=(--fail-on error,warning) lintiantags='^[EW]:'
fi
if command -v lintian > /dev/null; then
  if lintian "${lintianlevel[@]}" "$deb" > "$work/lintian.txt" 2>&1 &&
     [ -z "$(grep -E "$lintiantags" "$work/lintian.txt")" ]; then
    echo "ok: lintian finds nothing (${lintianlevel[*]})"
  else
    cat "$work/lintian.txt"
    fail "lintian finds something to say"
  fi
else
  echo "lintian is not installed: the package is not checked with it (make deps installs it)"
fi

# --- Examples --------------------------------------------------------------------------------

examples="$doc/examples"
for example in crontab board.conf smb.conf binkd.conf; do
  check "examples/$example is there" test -f "$examples/$example"
done
if [ -f "$examples/crontab" ] && [ -f "$units/stowit.service" ]; then
  # The crontab line is the one the README and the manual show, and the service runs the same
  # (tests/system runs the line under Debian's cron, and the units under systemd).
  cronline=$(grep -v '^#' "$examples/crontab" | sed '/^$/d')
  check "the README shows the crontab line" grep -qxF "$cronline" "$source/README.md"
  check "stowit(1) shows the crontab line" grep -qF "$cronline" "$work/stowit.txt"
  # "MIN HOUR * * * cd FOLDER && DOSROOT=ROOT stowit ARGS", ARGS as the shell gives them.
  cronfolder=$(printf '%s\n' "$cronline" | sed -n 's/^[^ ]* [^ ]* \* \* \* cd \([^ ]*\) && .*/\1/p')
  cronroot=$(printf '%s\n' "$cronline" | sed -n 's/.* DOSROOT=\([^ ]*\) stowit.*/\1/p')
  cronargs=$(eval "printf '%s\n' $(printf '%s\n' "$cronline" | sed -n 's/.* stowit \(.*\)$/\1/p')")
  unit() { sed -n "s/^$1=//p" "$units/stowit.service"; }
  check "the service is a oneshot" test "$(unit Type)" = oneshot
  check "the service works in the crontab line's folder ($cronfolder)" test "$(unit WorkingDirectory)" = "$cronfolder"
  check "the service sets the crontab line's DOSROOT ($cronroot)" grep -qx "Environment=DOSROOT=$cronroot" "$units/stowit.service"
  check "the service asks for an exit status that tells" grep -qx "Environment=STOWIT_EXIT_STATUS=1" "$units/stowit.service"
  check "the service runs the crontab line's command (stowit $cronargs)" \
    test "$(unit ExecStart | sed 's/\\\\/\\/g')" = "/usr/bin/stowit $cronargs"
  check "the service may write the crontab line's board" grep -qx "ReadWritePaths=-$cronroot" "$units/stowit.service"
  check "the path unit watches the crontab line's folder" grep -qx "PathChanged=$cronfolder" "$units/stowit.path"
  for timer in stowit.timer stowit@.timer; do
    check "$timer starts its service at the crontab line's time" \
      test "$(sed -n 's/^OnCalendar=//p' "$units/$timer")" = \
           "$(printf '%s\n' "$cronline" | awk '{ printf "*-*-* %02d:%02d:00", $2, $1 }')"
  done
fi
# systemd reads the units without a complaint, run from the unpacked package (the templates as
# an instance), and rates the services' sandbox at least OK ("systemd-analyze security", offline).
if command -v systemd-analyze > /dev/null && [ -d "$units" ]; then
  mkdir "$work/units"
  for file in "$units"/stowit*; do
    name=$(basename "$file")
    sed "s|^ExecStart=/usr/bin/|ExecStart=$usrbin/|" "$file" > "$work/units/${name/@./@srv-bbs2-intake.}"
  done
  if MANPATH="$root/usr/share/man" systemd-analyze verify "$work/units"/* > "$work/units.txt" 2>&1 &&
     [ ! -s "$work/units.txt" ]; then
    echo "ok: systemd-analyze verify finds nothing to say of the units"
  else
    cat "$work/units.txt"
    fail "systemd-analyze verify complains of the units"
  fi
  for service in stowit.service stowit@srv-bbs2-intake.service; do
    # OK is an exposure below 5.0: the threshold counts tenths.
    if systemd-analyze security --offline=true --threshold=49 "$work/units/$service" > "$work/security.txt" 2>&1; then
      echo "ok: systemd-analyze security rates $service $(sed -n 's/.*Overall exposure level for [^:]*: //p' "$work/security.txt")"
    else
      cat "$work/security.txt"
      fail "systemd-analyze security rates $service worse than OK"
    fi
  done
else
  echo "systemd-analyze is not installed: the units are not verified"
fi

# Installed with dpkg into a copy of this machine (an overlay of / in a mount namespace of its
# own): the units come disabled, the sysop's enabling works, and a purge leaves the machine's
# files as they were before.
lifecycle="$work/lifecycle"
mkdir "$lifecycle"
if [ "$(id -u)" != 0 ]; then
  echo "not root: the package is not installed and purged (that needs root)"
else
  unshare -m --propagation private "$source/tests/system/packagerun.sh" "$lifecycle" "$deb" > "$work/lifecycle.txt" 2>&1
  status=$?
  if [ "$status" = 77 ]; then
    echo "the package is not installed and purged: $(sed -n 's/^SKIP: //p' "$work/lifecycle.txt")"
  elif [ "$status" != 0 ]; then
    cat "$work/lifecycle.txt"
    fail "installing, removing and purging the package failed"
  else
    check "dpkg -i installs the six units" \
      test "$(grep -c '^/usr/lib/systemd/system/stowit' "$lifecycle/installed")" -eq 6
    for unit in "stowit.service static" "stowit.timer disabled" "stowit.path disabled"; do
      check "installed, $unit" grep -qx "$unit" "$lifecycle/installed"
    done
    check "installed, nothing of stowit's is enabled" test -z "$(grep '^/etc' "$lifecycle/installed")"
    check "systemctl enable makes the links of the timer, the path unit and an instance of each template" \
      test "$(wc -l < "$lifecycle/enabled")" -eq 4
    check "dpkg -r masks the units" grep -qx /etc/systemd/system/stowit.timer "$lifecycle/removed"
    check "dpkg --purge leaves the machine's files as they were" diff -u "$lifecycle/before" "$lifecycle/after"
  fi
fi
# Samba reads the share's settings as they are written.
if command -v testparm > /dev/null && [ -f "$examples/smb.conf" ]; then
  testparm -s "$examples/smb.conf" > "$work/testparm.out" 2> "$work/testparm.err" || true
  check "testparm loads examples/smb.conf" grep -q "Loaded services file OK" "$work/testparm.err"
  check "testparm warns of nothing in examples/smb.conf$(grep -iE 'warning|unknown' "$work/testparm.err" | tr '\n' ' ')" \
    test -z "$(grep -iE 'warning|unknown|ignoring' "$work/testparm.err")"
  for setting in "kernel oplocks = Yes" "path = /srv/bbs"; do
    check "Samba takes '$setting' from examples/smb.conf" grep -qF "$setting" "$work/testparm.out"
  done
else
  echo "testparm is not installed: the example share is not checked"
fi

# binkd reads the example's lines as they are written (its folders made here), the exec line
# among them as one to run at once on every file, and the README shows that line.
if [ -f "$examples/binkd.conf" ]; then
  execline=$(grep '^exec ' "$examples/binkd.conf")
  check "the README shows the binkd exec line" grep -qxF "$execline" "$source/README.md"
  if command -v binkd > /dev/null; then
    mkdir -p "$work/binkd/srv/intake" "$work/binkd/inb" "$work/binkd/outb"
    sed -e "s|/srv/bbs|$work/binkd/srv|g" -e "s|/var/spool/ftn/inb|$work/binkd/inb|g" \
      "$examples/binkd.conf" > "$work/binkd/example.conf"
    printf '%s\n' "domain fidonet $work/binkd/outb 1" "address 1:2/3@fidonet" 'sysname "Board"' \
      'sysop "Sysop"' 'location "Here"' "nodeinfo 115200,TCP,BINKP" \
      "include $work/binkd/example.conf" > "$work/binkd/binkd.conf"
    if binkd -d "$work/binkd/binkd.conf" > "$work/binkd/dump.txt" 2>&1; then
      echo "ok: binkd reads examples/binkd.conf"
      check "binkd runs the example's command at once on every file" \
        grep -qF "[Imm] \"cd $work/binkd/srv/intake && " "$work/binkd/dump.txt"
      check "binkd receives into the example's intake folder" \
        grep -qE "^inbound +\"$work/binkd/srv/intake\"" "$work/binkd/dump.txt"
    else
      cat "$work/binkd/dump.txt"
      fail "binkd does not read examples/binkd.conf"
    fi
  else
    echo "binkd is not installed: the binkd example is not checked (make deps installs it)"
  fi
fi

# --- The sample board, run with the unpacked executables ------------------------------------

# Files and folders a board holds, one name per line, sorted.
listing() { (cd "$1" && ls -1A | LC_ALL=C sort); }

checkboard() {  # checkboard LABEL BOARD OUTPUT
  local label=$1 board=$2 output=$3
  local files="$board/tarn/files" download="$board/tarn/download" intake="$board/intake"

  for line in "Processing TIC TK000001.TIC" "Converting ARJ to ZIP" "Converting LZH to ZIP" \
              "Converting ARC to ZIP" "Converting TXT to ZIP" "Ticfile not found: LOSTFILE.ZIP"; do
    check "$label: printed '$line'" grep -qF "$line" "$output"
  done

  # The list: every entry marked, each with the right marker.
  local expected="!LDIE.ZIP     An old favourite
!ISKUTIL.ZIP  Disk utilities: check, sort and tidy your drives
              Works on floppies and hard disks alike
!ULES.TXT     The board's rules, plain text
!AMES.LZH     Three small games, packed with LHarc
!OURCES.ARC   Sources of the games, in an ARC archive
!DITOR.ARJ    A tiny text editor, packed with ARJ
              Uploaded by: a kind caller
@ISSING.ZIP   Announced, but never arrived
&LDIE.ZIP     An old favourite, uploaded again"
  check "$label: FILES.BBS carries its markers" \
    test "$(tr -d '\r' < "$intake/FILES.BBS")" = "$expected"
  check "$label: FILES.BBS keeps its CR LF line ends" \
    test "$(grep -c $'\r$' "$intake/FILES.BBS")" -eq 10

  # Eight files catalogued: the first run's OLDIE.ZIP, six from the list, two from tickets.
  check "$label: the upload folder holds the eight catalogued files" test "$(listing "$download")" = \
    "$(printf '%s\n' DISKUTIL.ZIP EDITOR.ZIP FNEWS.ZIP GAMES.ZIP NODETOOL.ZIP OLDIE.ZIP RULES.ZIP SOURCES.ZIP)"
  check "$label: FILEBASE.DAT holds eight records" test "$(stat -c %s "$files/FILEBASE.DAT")" -eq $((8 * 338))
  check "$label: fbcat --check finds the file base sound, its files stored" \
    "$usrbin/fbcat" --check --root "$board" "$files" > /dev/null

  # Each record: its area tag and uploader (as fbcat lists them), and the DOS name of the stored
  # copy that the board's programs will open. The list comes first, in its order; the tickets
  # follow in the order the directory gives them.
  "$usrbin/fbcat" "$files" > "$work/catalogue.txt" || true
  check "$label: the list's files are records 0 to 5, in the list's order" \
    test "$(awk '$1 ~ /^[0-5]$/ { print $2 }' "$work/catalogue.txt" | tr '\n' ' ')" = \
         "OLDIE.ZIP DISKUTIL.ZIP RULES.ZIP GAMES.ZIP SOURCES.ZIP EDITOR.ZIP "
  check "$label: the ticketed files are records 6 and 7" \
    test "$(awk '$1 ~ /^[67]$/ { print $2 }' "$work/catalogue.txt" | LC_ALL=C sort | tr '\n' ' ')" = \
         "FNEWS.ZIP NODETOOL.ZIP "
  local name tag uploader n
  while read -r name tag uploader; do
    n=$(awk -v name="$name" '$2 == name { print $1 }' "$work/catalogue.txt")
    [ -n "$n" ] || continue
    check "$label: $name is in area $tag, uploaded by $uploader" \
      test "$(awk -v n="$n" '$1 == n { print $5, $6 }' "$work/catalogue.txt")" = "$tag $uploader"
    check "$label: $name's file location is \\TARN\\DOWNLOAD\\$name" \
      test "$(dd if="$files/FILEBASE.DAT" bs=1 skip=$((n * 338 + 45)) count=41 status=none | tr -d '\0')" \
           = "\\TARN\\DOWNLOAD\\$name"
  done <<'RECORDS'
OLDIE.ZIP UPLD CDB
DISKUTIL.ZIP UPLD CDB
RULES.ZIP UPLD CDB
GAMES.ZIP UPLD CDB
SOURCES.ZIP UPLD CDB
EDITOR.ZIP UPLD CDB
NODETOOL.ZIP OBBS SDS
FNEWS.ZIP UPLD SDS
RECORDS

  # What stays behind: the missing file's ticket set aside, the unknown kind left with its file.
  check "$label: the intake folder keeps only what was not taken" test "$(listing "$intake")" = \
    "$(printf '%s\n' FILES.BBS NODELIST.123 TK000003.BAD TK000004.TIC)"

  # The repacked archives hold the members of the originals and the board's comment.
  local comment="$board/tarn/quorvale.asc" zip
  for zip in GAMES.ZIP SOURCES.ZIP EDITOR.ZIP NODETOOL.ZIP RULES.ZIP DISKUTIL.ZIP FNEWS.ZIP; do
    [ -f "$download/$zip" ] || continue
    check "$label: $zip carries the board's comment" \
      cmp -s <(tail -c "$(stat -c %s "$comment")" "$download/$zip") "$comment"
  done
  if command -v unzip > /dev/null; then
    for zip in GAMES.ZIP SOURCES.ZIP EDITOR.ZIP; do
      [ -f "$download/$zip" ] || continue
      members=$(unzip -Z1 "$download/$zip" | tr 'A-Z' 'a-z' | LC_ALL=C sort | tr '\n' ' ')
      check "$label: $zip holds data.bin and readme.txt ($members)" test "$members" = "data.bin readme.txt "
      check "$label: $zip's members are intact" unzip -tq "$download/$zip"
    done
    # The second OLDIE.ZIP was the same upload again: the stored copy is still the first.
    check "$label: the stored OLDIE.ZIP is the first upload" \
      grep -q "An old favourite" <(unzip -p "$download/OLDIE.ZIP" 2>/dev/null)
  fi
}

# Only the unpacked executables may be used: the build tree is kept off PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset COMSPEC

if env -u DEMO_COMSPEC "$source/tools/demo.sh" "$usrbin" "$work/board1" > "$work/demo1.log" 2>&1; then
  checkboard "built-in interpreter" "$work/board1" "$work/demo1.log"
else
  cat "$work/demo1.log"
  fail "the demo ended with an error (built-in interpreter)"
fi
if DEMO_COMSPEC="$usrbin/dosshell" "$source/tools/demo.sh" "$usrbin" "$work/board2" > "$work/demo2.log" 2>&1; then
  checkboard "COMSPEC=dosshell" "$work/board2" "$work/demo2.log"
else
  cat "$work/demo2.log"
  fail "the demo ended with an error (COMSPEC=dosshell)"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- demo output (built-in interpreter)"
  cat "$work/demo1.log" 2>/dev/null || true
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"
