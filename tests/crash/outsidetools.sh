#!/bin/sh
# An outside command interpreter (COMSPEC) whose tools never sync, as an operator's may not: copy
# is cp, which writes the target in place and sets its date last, and pkzip is Info-ZIP's zip,
# which renames its archive into place unsynced (its temporary file in the scratch folder test).
# Every other line goes to dosshell ($STOWIT_DOSSHELL). DOS paths are mapped the simple way the
# test board allows: below $DOSROOT, folders in lower case.
line=$2
hostpath() {
  case "$1" in
    \\*) printf '%s/%s' "$DOSROOT" "$(printf '%s' "${1#\\}" | tr 'A-Z\\' 'a-z/')" ;;
    *) printf '%s' "$1" ;;
  esac
}
set -- $line
case "$1" in
  copy)
    exec cp --preserve=timestamps "$2" "$(hostpath "$3")" ;;
  pkzip)
    name=$3
    cd test && exec zip -q -r -m -b . "../$name" . ;;
esac
exec "$STOWIT_DOSSHELL" /c "$line"
