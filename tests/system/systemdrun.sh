#!/usr/bin/env bash
# Runs the shipped units under a systemd manager and a journal of the test's own, as root, in a
# private mount namespace: /etc and /usr/bin as overlays (a user "bbs" in /etc/passwd, settings in
# /etc/stowit, stowit as /usr/bin/stowit), a private /run with journald's sockets and the
# nodes a booted manager makes for what a unit may not reach, and the boards at /srv/bbs and
# /srv/bbs2. The manager is systemd's own, run as a user manager of root (a system manager must
# be process 1): it applies every setting of the units, User= and the sandbox included. Each
# daemon is stopped by its pid.
#
#   unshare -m --propagation private tests/system/systemdrun.sh WORK UNITS STOWIT BOARD BOARD2
#
# UNITS holds the unit files; BOARD and BOARD2 are boards laid out by the test, BOARD2 for the
# template's instance stowit@srv-bbs2-intake. WORK gets, for each step, STEP.result (the
# service's Result and exit status) and STEP.failed (systemctl --failed), journal.json (every
# entry of stowit's, as journalctl -o json gives it), probe (what the sandbox let a shell of the
# service's write) and timer (the timer's next start).
set -uo pipefail
work=$1 units=$2 stowit=$3 board1=$4 board2=$5
. "$(dirname "$0")/private.sh"

[ "$(id -u)" = 0 ] || skip "a manager that may change user needs root"
manager=/lib/systemd/systemd
journald=/lib/systemd/systemd-journald
[ -x "$manager" ] && [ -x "$journald" ] || skip "systemd is not installed (make deps installs it)"

overlay /etc "$work/etc"
overlay /usr/bin "$work/usrbin"
cp "$stowit" /usr/bin/stowit
uid=64242
while getent passwd "$uid" > /dev/null || getent group "$uid" > /dev/null; do uid=$((uid + 1)); done
getent passwd bbs > /dev/null || echo "bbs:x:$uid:$uid:bbs:/nonexistent:/usr/sbin/nologin" >> /etc/passwd
getent group bbs > /dev/null || echo "bbs:x:$uid:" >> /etc/group
chown -R bbs:bbs "$board1" "$board2"

privatedir /run
mkdir -p /run/systemd/journal /run/systemd/system /run/log
mkdir -m 0755 /run/systemd/inaccessible
(cd /run/systemd/inaccessible && install -m 0 /dev/null reg && mkdir -m 0 dir &&
  mknod -m 0 chr c 0 0 && mknod -m 0 blk b 0 0 && mkfifo -m 0 fifo &&
  python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("sock")' && chmod 0 sock) ||
  skip "cannot make the inaccessible nodes"
mkdir -p /etc/systemd/journald.conf.d
printf '[Journal]\nStorage=volatile\nReadKMsg=no\nForwardToSyslog=no\nForwardToWall=no\nRateLimitBurst=0\n' \
  > /etc/systemd/journald.conf.d/stowit-test.conf
board "$board1" /srv/bbs
board "$board2" /srv/bbs2

"$journald" > "$work/journald.log" 2>&1 &
journalpid=$!
stopall() {
  [ -n "${managerpid:-}" ] && kill "$managerpid" 2> /dev/null && wait "$managerpid" 2> /dev/null
  kill "$journalpid" 2> /dev/null
  wait "$journalpid" 2> /dev/null
}
trap stopall EXIT
waitfor 10 test -S /run/systemd/journal/stdout || skip "journald did not start here"

export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config
# Whatever else the manager keeps of its own goes with the test too.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/systemd/user"
cp "$units"/* "$XDG_CONFIG_HOME/systemd/user/"
# A stowit built with the sanitizers (grep reads all of ldd's lines: under pipefail an early exit
# would fail the pipe with a SIGPIPE): the leak checker stops the world with ptrace, which the
# services' system call filter refuses; everything else of the sanitizers works inside.
if ldd "$stowit" | grep libasan >/dev/null; then
  for service in stowit.service stowit@.service; do
    mkdir -p "$XDG_CONFIG_HOME/systemd/user/$service.d"
    printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' \
      > "$XDG_CONFIG_HOME/systemd/user/$service.d/sanitizers.conf"
  done
fi
# One built with ThreadSanitizer: the suppressions and the report file the suite names lie where
# the sandbox may hide them (a private /tmp, a read-only tree), and a sanitizer that cannot read
# its suppressions ends the run at its start. Inside, the suppressions are read from /etc and a
# report goes to the journal, where the test shows it; it still fails the run.
if ldd "$stowit" | grep libtsan >/dev/null; then
  cp "$(dirname "$0")/../tsan/suppressions.txt" /etc/stowit-tsan-suppressions.txt
  for service in stowit.service stowit@.service; do
    mkdir -p "$XDG_CONFIG_HOME/systemd/user/$service.d"
    printf '[Service]\nEnvironment="TSAN_OPTIONS=%s"\n' \
      "halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=/etc/stowit-tsan-suppressions.txt" \
      > "$XDG_CONFIG_HOME/systemd/user/$service.d/sanitizers.conf"
  done
fi
"$manager" --user > "$work/manager.log" 2>&1 &
managerpid=$!
waitfor 20 test -S "$XDG_RUNTIME_DIR/systemd/private" || skip "no systemd manager starts here"
ctl() { timeout 120 systemctl --user "$@"; }

# run STEP UNIT: starts the service and notes how it ended.
run() {
  ctl start "$2" > /dev/null 2>&1
  ctl show -p Result -p ExecMainStatus "$2" > "$work/$1.result"
  ctl --failed --plain --no-legend > "$work/$1.failed"
}

# 1: the board as the test laid it out; 2: a file that waits; 3: no FILEBASE.DAT.
intake=/srv/bbs/intake
run 1 stowit.service
chown bbs:bbs "$work/waits/"*
mv "$work/waits/"* "$intake/"
printf 'BROKEN.ARJ  A broken archive\r\n' >> "$intake/FILES.BBS"
run 2 stowit.service
mv /srv/bbs/tarn/files/FILEBASE.DAT "$work/FILEBASE.DAT"
run 3 stowit.service
mv "$work/FILEBASE.DAT" /srv/bbs/tarn/files/FILEBASE.DAT
rm "$intake/BROKEN.ARJ"
ctl reset-failed

# 4: the path unit starts a run when a ticket arrives beside its file.
ctl start stowit.path
waitfor 10 sh -c "systemctl --user show -p SubState --value stowit.path | grep -qx waiting"
chown bbs:bbs "$work/arrives/"*
mv "$work/arrives/TOOL2.ZIP" "$intake/"
mv "$work/arrives/TK000002.TIC" "$intake/"
waitfor 30 sh -c "[ ! -e $intake/TK000002.TIC ] && systemctl --user show -p ActiveState --value stowit.service | grep -qxE 'inactive|failed'"
ctl stop stowit.path
ctl show -p Result -p ExecMainStatus stowit.service > "$work/4.result"

# 5: the template, its settings in /etc/stowit.
instance=$(systemd-escape --path /srv/bbs2/intake)
mkdir -p /etc/stowit
cp "$work/board2.conf" "/etc/stowit/$instance.conf"
run 5 "stowit@$instance.service"

# The timer's next start.
ctl start stowit.timer
ctl show -p NextElapseUSecRealtime --value stowit.timer > "$work/timer"
ctl stop stowit.timer

# What the service's sandbox lets it write: a shell in stowit.service's place. What it leaves in
# the temporary folders is in the service's own, never in the machine's.
mkdir -p "$XDG_CONFIG_HOME/systemd/user/stowit.service.d"
cat > "$XDG_CONFIG_HOME/systemd/user/stowit.service.d/probe.conf" <<'PROBE'
[Service]
Environment=STOWIT_EXIT_STATUS=
ExecStart=
ExecStart=/bin/sh -c 'for d in /srv/bbs /srv/bbs/intake /etc /usr/bin /var/lib /root /home /srv; do if touch "$d/.probe" 2> /dev/null; then echo "$d writable"; rm -f "$d/.probe"; else echo "$d refused"; fi; done > /srv/bbs/probe; for d in /tmp /var/tmp /dev/shm; do touch "$d/.stowit-probe" && echo "$d private"; done >> /srv/bbs/probe; id -un >> /srv/bbs/probe'
PROBE
ctl daemon-reload
ctl start stowit.service > /dev/null 2>&1
mv /srv/bbs/probe "$work/probe" 2> /dev/null

journalctl --no-pager -o json SYSLOG_IDENTIFIER=stowit > "$work/journal.json" 2> /dev/null
exit 0
