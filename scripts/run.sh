#!/usr/bin/env bash
# Starts one flavour's program; without a display, under Xvfb.
set -euo pipefail
flavour=${1:-hospital}
build=${2:-build}
shift 2 || true
exe="$build/tavrin-$flavour"
[ -x "$exe" ] || { echo "run: no program $exe (flavours: admin hospital doctor pharmacy hospitaleska doctoreska)" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting tavrin-$flavour under Xvfb (xvfb-run)"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
