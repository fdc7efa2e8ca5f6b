#!/usr/bin/env bash
# Installs the package for real, with dpkg, into a copy of this machine: an overlay of / in a
# private mount namespace, chrooted into (the machine's own files and dpkg database stay as they
# are). Then the units are looked at, enabled as a sysop would (systemctl enable, the service,
# the path unit, the timer and a template's instance), the package removed and purged.
#
#   unshare -m --propagation private tests/system/packagerun.sh WORK DEB
#
# WORK gets before (the files below /etc, /usr/lib/systemd, /var/lib/systemd and /usr/share/doc
# before the installation), installed (the package's units and what is enabled), enabled (the
# links systemctl made), removed (what of stowit's is left after dpkg -r) and after (the same
# files as before, after dpkg --purge).
set -uo pipefail
work=$1 deb=$2
. "$(dirname "$0")/private.sh"

[ "$(id -u)" = 0 ] || skip "dpkg installs only as root"
mkdir -p "$work/scratch" "$work/root"
mount -t tmpfs tmpfs "$work/scratch" || skip "cannot mount a tmpfs for the overlay"
mkdir -p "$work/scratch/upper" "$work/scratch/work"
mount -t overlay overlay \
  -o "lowerdir=/,upperdir=$work/scratch/upper,workdir=$work/scratch/work" "$work/root" ||
  skip "cannot mount an overlay over /"
root=$work/root
mount -t proc proc "$root/proc" || skip "cannot mount /proc in the copy"
mount --rbind /dev "$root/dev" || skip "cannot bind /dev into the copy"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
cp "$deb" "$root/tmp/stowit.deb"
inroot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
files() { inroot find /etc /usr/lib/systemd /lib/systemd /var/lib/systemd /usr/share/doc /usr/share/man/man1 -xdev 2> /dev/null | LC_ALL=C sort; }

inroot dpkg-query -W stowit > /dev/null 2>&1 && skip "stowit is installed on this machine already"
files > "$work/before"
inroot dpkg -i /tmp/stowit.deb > "$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; echo "FAIL: dpkg -i"; exit 1; }
{
  inroot find /usr/lib/systemd/system /lib/systemd/system -name 'stowit*' | LC_ALL=C sort
  for unit in stowit.service stowit.timer stowit.path; do
    echo "$unit $(inroot systemctl is-enabled "$unit" 2> /dev/null)"
  done
  inroot find /etc/systemd -name 'stowit*' | LC_ALL=C sort
} > "$work/installed"

instance="stowit@$(inroot systemd-escape --path /srv/bbs2/intake)"
inroot systemctl enable stowit.timer stowit.path "$instance.timer" "$instance.path" > /dev/null 2>&1
inroot find /etc/systemd -name 'stowit*' | LC_ALL=C sort > "$work/enabled"

inroot dpkg -r stowit > "$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; echo "FAIL: dpkg -r"; exit 1; }
inroot find /etc /usr /var/lib/systemd -xdev -name 'stowit*' 2> /dev/null | LC_ALL=C sort > "$work/removed"
inroot dpkg --purge stowit > "$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; echo "FAIL: dpkg --purge"; exit 1; }
files > "$work/after"
exit 0
