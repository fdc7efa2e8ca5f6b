#!/usr/bin/env bash
# Runs DOS command lines under DOSBox, headless, on a board: the board's folder is drive C:, the
# folder of the DOS test tools D:, and a folder for their reports E:. DOSBox is killed if it has
# not ended in time, so a hung DOS program can never hang a test run.
#
#   tests/dos/dosrun.sh BOARD TOOLS OUT COMMAND...
#
# Each COMMAND is one line for DOSBox's shell, run in the order given with C:\ current, for
# example 'D:\CATVIEW.COM \TARN\FILES > E:\CATVIEW.TXT'. DOSBOX names the emulator (default:
# dosbox on PATH); DOSRUN_SECONDS is the limit (default 60). The exit status is DOSBox's, or 124
# when it was killed; DOSBox's own chatter goes to standard error only then, or when it failed.
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 BOARD TOOLS OUT COMMAND..." >&2
  exit 2
fi
board=$(cd "$1" && pwd)
tools=$(cd "$2" && pwd)
out=$(cd "$3" && pwd)
shift 3
dosbox=${DOSBOX:-dosbox}
seconds=${DOSRUN_SECONDS:-60}

# DOSBox's mount command splits its line at spaces; these folders are ours, so refuse rather
# than quote.
for dir in "$board" "$tools" "$out"; do
  case $dir in
    *[[:space:]\"]*) echo "$0: DOSBox cannot mount '$dir' (space or quote in the name)" >&2; exit 2 ;;
  esac
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/stowit-dosrun.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Nothing that makes noise or reads devices: no sound, no joystick, no serial ports, no window.
# cycles=max runs the DOS programs as fast as the host allows.
cat > "$scratch/dosbox.conf" <<'EOF'
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
EOF

lines=(-c "mount c $board" -c "mount d $tools" -c "mount e $out" -c "c:" -c "cd \\")
for command in "$@"; do
  lines+=(-c "$command")
done
lines+=(-c exit)

# A HOME of its own, so that no user's DOSBox settings are read and none are written.
status=0
env -u DISPLAY HOME="$scratch" XDG_CONFIG_HOME="$scratch" \
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 "$seconds" "$dosbox" -conf "$scratch/dosbox.conf" "${lines[@]}" \
  < /dev/null > "$scratch/dosbox.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$0: DOSBox did not end within $seconds seconds and was killed" >&2
    status=124
  fi
  cat "$scratch/dosbox.log" >&2
fi
exit "$status"
