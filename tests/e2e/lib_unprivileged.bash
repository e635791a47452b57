# Shared by the end-to-end scripts that try what a user without rights meets (a folder
# they cannot write, a file they cannot read): tests run as root in CI, and root reads
# and writes anywhere, so such a call runs as the unprivileged user nobody (uid and gid
# 65534, no groups) through setpriv.
#
#   as_unprivileged_in DIR PROGRAM ARG...  runs a copy of PROGRAM in DIR as nobody when
#       this is root, else as this user; the folders from / to DIR that others may not
#       pass get o+x, so that nobody reaches DIR

# as_unprivileged_in DIR PROGRAM ARG...: its standard output, error and status are the call's.
as_unprivileged_in() {
  local dir=$1 program=$2 copy
  shift 2
  if [ "$(id -u)" -ne 0 ]; then
    (cd "$dir" && "$program" "$@")
    return
  fi
  # The program from a folder of its own that nobody can read (the build tree may lie
  # where nobody cannot go), and every folder down to DIR passable.
  copy=$(mktemp -d)
  cp "$program" "$copy/" && chmod 755 "$copy" "$copy/$(basename "$program")" || return 125
  local d=$dir
  while [ "$d" != / ] && [ -n "$d" ]; do
    [ $(( 0$(stat -c %a "$d") & 1 )) -eq 1 ] || chmod o+x "$d" || return 125
    d=$(dirname "$d")
  done
  (cd "$dir" && setpriv --reuid=65534 --regid=65534 --clear-groups "$copy/$(basename "$program")" "$@")
  local status=$?
  rm -rf "$copy"
  return $status
}
