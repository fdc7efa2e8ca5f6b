#!/usr/bin/env bash
# Runs one crontab line under Debian's own cron, as root, in a private mount namespace: a spool,
# /etc/cron.d and /etc/crontab of its own, a /run without cron's pid file and without the mark of
# a run at boot (so that an @reboot line runs as soon as cron starts), the board at /srv/bbs and
# stowit as /usr/bin/stowit, a wrapper that notes its arguments and output before the real one.
# cron is started in the foreground, stopped by its pid once the run has ended.
#
#   unshare -m --propagation private tests/system/cronrun.sh WORK BOARD STOWIT 'CRONTAB LINE'
#
# WORK receives argv (stowit's arguments, one a line), output (what it printed) and status.
set -uo pipefail
work=$1 boardsource=$2 stowit=$3 line=$4
. "$(dirname "$0")/private.sh"

[ "$(id -u)" = 0 ] || skip "cron runs a crontab line only as root here"
cron=/usr/sbin/cron
[ -x "$cron" ] || skip "Debian's cron is not installed (make deps installs it)"

privatedir /var/spool/cron/crontabs
chown root:crontab /var/spool/cron/crontabs && chmod 1730 /var/spool/cron/crontabs
privatedir /etc/cron.d
: > "$work/etc-crontab"
mount --bind "$work/etc-crontab" /etc/crontab || skip "cannot bind over /etc/crontab"
privatedir /run
overlay /usr/bin "$work/usrbin"
cat > /usr/bin/stowit <<WRAPPER
#!/bin/sh
printf '%s\n' "\$@" > "$work/argv"
"$stowit" "\$@" > "$work/output" 2>&1
echo \$? > "$work/status"
WRAPPER
chmod 755 /usr/bin/stowit
board "$boardsource" /srv/bbs

# The line's own command, run at cron's start instead of at its hour.
command=$(printf '%s\n' "$line" | sed -E 's/^([^ ]+ +){5}//')
printf '@reboot %s\n' "$command" > /var/spool/cron/crontabs/root
chmod 600 /var/spool/cron/crontabs/root

"$cron" -f -L 0 &
pid=$!
waitfor 60 test -s "$work/status"
ended=$?
kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
[ "$ended" = 0 ] || { echo "FAIL: cron did not run the line within 60 seconds"; exit 1; }
exit 0
