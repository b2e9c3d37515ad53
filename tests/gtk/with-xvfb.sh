#!/usr/bin/env bash
# Runs a command under an X server of its own. Xvfb picks a free display itself and writes its
# number to a pipe (-displayfd), so many of these can start at once without two taking the same
# display (xvfb-run -a guesses a free number and races). The server goes when the command ends.
#   with-xvfb.sh [--screen WxHxD] command...
set -uo pipefail

screen=1600x1200x24
if [[ ${1:-} == --screen ]]; then
  screen=$2
  shift 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-xvfb.XXXXXX") || exit 1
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

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
# The read ends with the number, or with nothing when the server died before it wrote one.
display=
read -r -t 60 display <"$dir/display"
if [[ ! $display =~ ^[0-9]+$ ]]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi

# The server takes connections before the command starts; one that went away says so here.
for _ in $(seq 100); do
  xdpyinfo -display ":$display" >/dev/null 2>&1 && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with-xvfb: Xvfb on :$display ended before the command started" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done

DISPLAY=":$display" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
wait "$child"
exit $?
