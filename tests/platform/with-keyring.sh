#!/bin/sh
# Runs a command in a D-Bus session of its own with an unlocked gnome-keyring, in a throwaway
# HOME, so that keychain tests meet a real Secret Service and never the user's own keyring.
#   KEYRING_HOME=<dir>   use that folder as HOME (kept afterwards) instead of a throwaway one
#   KEYRING_LOCKED=1     start the keyring without unlocking it
#   KEYRING_PROMPT=1     start it with no keyring yet, on a bus that starts its prompter: the
#                        first item stored asks on the display for a new keyring's password
#   KEYRING_FAKE=<program> KEYRING_FAKE_MODE=<mode> KEYRING_FAKE_LOG=<file>
#                        the tests' fake Secret Service in place of gnome-keyring, whose unlock
#                        prompt never completes (mode never, or dismissed: only as dismissed)
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="${KEYRING_HOME:-$tmp/home}"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# A locked keyring asks its prompter to unlock it; a bus that can start no service has none, so
# the keyring refuses at once, as when the person dismisses the prompt.
bus_config=--config-file=/usr/share/dbus-1/session.conf
if [ "${KEYRING_LOCKED:-}" = 1 ]; then
  printf '%s\n' '<busconfig><type>session</type>' "<listen>unix:dir=$tmp</listen>" \
    '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>' \
    '<allow eavesdrop="true"/><allow own="*"/></policy>' \
    '</busconfig>' > "$tmp/bus.conf"
  bus_config="--config-file=$tmp/bus.conf"
fi
set +e
dbus-run-session "$bus_config" -- sh -c '
  if [ -n "${KEYRING_FAKE:-}" ]; then
    "$KEYRING_FAKE" "$KEYRING_FAKE_MODE" "$KEYRING_FAKE_LOG" </dev/null >/dev/null 2>&1 &
  elif [ "${KEYRING_LOCKED:-}" = 1 ] || [ "${KEYRING_PROMPT:-}" = 1 ]; then
    gnome-keyring-daemon --daemonize --components=secrets >/dev/null 2>&1
  else
    printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  fi
  # The daemon takes its bus name after it has gone to the background; a call made before that
  # would start a second, locked one.
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
    i=$((i + 1))
    [ "$i" -lt 200 ] || break
    sleep 0.05
  done
  "$@"
  status=$?
  # The daemon outlives its bus: end the one that owns the name on this private bus.
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets \
      2>/dev/null | sed -n "s/.*uint32 //p")
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  exit "$status"' sh "$@"
