# Shared by the scripts of tests/system, sourced inside a private mount namespace
# (unshare -m --propagation private): what they change of the machine goes with the namespace.

# skip REASON: this machine cannot give the test what it needs.
skip() {
  echo "SKIP: $*"
  exit 77
}

# privatedir DIR: an empty tmpfs over DIR, which must be there: a folder made here would be made
# on the machine's own disk, namespace or not.
privatedir() {
  [ -d "$1" ] || skip "there is no $1 to mount over"
  mount -t tmpfs -o mode=0755 tmpfs "$1" || skip "cannot mount a tmpfs over $1"
}

# overlay DIR SCRATCH: DIR writable in the namespace, its changes kept in SCRATCH.
overlay() {
  mkdir -p "$2/upper" "$2/work"
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$1" ||
    skip "cannot mount an overlay over $1"
}

# board SOURCE AT: the board in SOURCE (a folder of the test's) seen at AT, below a private /srv.
board() {
  [ -d /srv/.stowit-private ] || { privatedir /srv && mkdir /srv/.stowit-private; }
  mkdir "$2"
  mount --bind "$1" "$2" || skip "cannot bind $1 onto $2"
}

# waitfor SECONDS TEST...: polls until the test holds; false when the time runs out.
waitfor() {
  local tenths=$(($1 * 10))
  shift
  while [ "$tenths" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}
