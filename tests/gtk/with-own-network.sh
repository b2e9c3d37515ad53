#!/usr/bin/env bash
# Runs a command in a network namespace of its own: loopback, and a default route over it. The
# pages then see a machine that is online whatever this machine's routes are (none at all, or
# ones that come and go during a test), and only the test's own servers answer. Its X server
# (with-xvfb.sh) starts inside. Without root, a user namespace of its own too.
#   with-own-network.sh command...
set -u
own=(--net)
[ "$(id -u)" -eq 0 ] || own=(--user --map-root-user --net)
exec unshare "${own[@]}" -- sh -c \
  'ip link set lo up && ip route add default dev lo && exec "$@"' with-own-network "$@"
