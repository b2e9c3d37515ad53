#!/usr/bin/env bash
# Runs a command under an X server of its own, which goes when the command ends. Its display
# number is handed out under a lock of ours, held until the server has gone: no two of these
# share a number (the server names its compiled keymap after it), and one still going away never
# meets the next one there. Xvfb's own lock file keeps it off a number another X server holds.
# It listens only on its abstract socket, which is its network namespace's own (with-own-network.sh
# starts it inside): a server in another namespace would take a socket file in /tmp/.X11-unix.
#   with-xvfb.sh [--screen WxHxD] command...
set -uo pipefail

screen=1600x1200x24
if [[ ${1:-} == --screen ]]; then
  screen=$2
  shift 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-xvfb.XXXXXX") || exit 1
locks="${TMPDIR:-/tmp}/tavrin-xvfb-locks-$(id -u)"
mkdir -p "$locks" || exit 1
xvfb=
cleanup() {
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Starts a server on :$1 and waits until it takes connections (it writes its display number to
# -displayfd then); fails when it ends before, or has not come within a minute.
start_on() {
  local ready="$dir/ready" shown=
  rm -f "$ready" && mkfifo "$ready" || return 1
  Xvfb ":$1" -screen 0 "$screen" -nolisten tcp -nolisten unix -displayfd 3 3>"$ready" 2>"$dir/log" &
  xvfb=$!
  # The end of the server closes the pipe: the read then ends with nothing.
  read -r -t 60 shown <"$ready"
  rm -f "$ready"
  [ "$shown" = "$1" ] && return 0
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=
  return 1
}

display=
failures=0
for n in $(seq 100 999); do
  exec {held}>"$locks/$n" || exit 1
  if flock -n "$held"; then
    if start_on "$n"; then
      display=$n
      break
    fi
    failures=$((failures + 1))
  fi
  exec {held}>&-
  ((failures < 20)) || break
done
if [[ -z $display ]]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi

# The server keeps the lock; the command has no need of it.
DISPLAY=":$display" "$@" {held}>&- &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
wait "$child"
exit $?
