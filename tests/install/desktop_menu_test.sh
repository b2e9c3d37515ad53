#!/usr/bin/env bash
# The hospital flavour installed for one user, as that user's desktop shows it: Xfce's panel on
# an X server of its own, its applications menu built by garcon from the XDG data folders, read
# back through the accessibility bus and looked at in a screenshot. `make install` puts the
# program in the menu under Office with its name and icon, the running menu shows the entry of a
# tree that the update helper swapped in, and `make uninstall` takes it out of the running menu.
#   desktop_menu_test.sh <build folder> <source folder>
set -uo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
self=$(realpath "$0")
here=$(dirname "$self")
app=net.tavrin.desktop.hospital
name="Tavrin Hospital"

if [ "${3:-}" != --in-session ]; then
  # A session of its own: an X server, a session bus (the accessibility bus and xfconf start
  # on it), a home and the data folders where Debian's session puts them.
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-menu-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/share
  # A system install of the same flavour would stand in for the user's: the menu would show it
  # whatever the user's install did, and after the user's is removed.
  if [ -e "/usr/local/share/applications/$app.desktop" ]; then
    echo "note: /usr/local/share is left out of the session: it holds a system install"
  else
    XDG_DATA_DIRS=/usr/local/share:/usr/share
  fi
  unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER NO_AT_BRIDGE XDG_RUNTIME_DIR
  mkdir -p "$HOME"
  "$source/tests/gtk/with-xvfb.sh" --screen 1024x768x24 \
    dbus-run-session -- "$self" "$build" "$source" --in-session "$work" 2>"$work/session.log"
  status=$?
  [ "$status" -eq 0 ] || sed -e '/dbus-daemon\[/d' "$work/session.log" >&2
  exit "$status"
fi

work=$4
shots="$build/tests/desktop-menu"
mkdir -p "$shots"
# shellcheck source=tests/support/checks.sh
. "$source/tests/support/checks.sh"

# One panel with the applications menu alone; menus with their icons, as an Xfce session sets.
channel="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$channel" "$XDG_CONFIG_HOME/gtk-3.0" "$XDG_DATA_HOME/applications"
cat >"$channel/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="applicationsmenu"/>
  </property>
</channel>
EOF
printf '[Settings]\ngtk-menu-images=true\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
# Another program of the user's under Office, so that the category is there to look into
# when the program is not.
witness="Ledger Witness"
cat >"$XDG_DATA_HOME/applications/org.example.ledger.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=$witness
Exec=/bin/true
Categories=Office;
EOF

panel=
start_panel() {
  xfce4-panel --disable-wm-check >>"$work/panel.log" 2>&1 &
  panel=$!
}
# The panel now and then hangs in its own handler of SIGTERM: it gets 3 s, then SIGKILL.
stop_panel() {
  [ -n "$panel" ] || return 0
  kill "$panel" 2>/dev/null
  for _ in $(seq 30); do
    kill -0 "$panel" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$panel" 2>/dev/null
  wait "$panel" 2>/dev/null
  panel=
}
trap stop_panel EXIT
probe() { /usr/bin/python3 "$here/menu_probe.py" "$@" 2>&1; }

root="$work/opt/tavrin-hospital"
# A user's install: the data folder is the one make picks for anyone but root.
make_tavrin() {
  make -s -C "$source" -o setup "$1" BUILD="$build" PREFIX="$root" DESKTOP_DATA="$XDG_DATA_HOME" \
    >"$work/make.log" 2>&1 || { cat "$work/make.log"; return 1; }
}
icon="$root/share/icons/hicolor/16x16/apps/$app.png"

start_panel
check "make install for the user" make_tavrin install
check "the menu shows the program under Office with its name and icon" \
  probe shows Office "$name" "$icon" "$shots/installed.png"

# An update as the program runs it: its update helper downloads a signed archive of a tree whose
# entry has a new name over HTTPS and swaps it in. The running panel must show the new entry.
update_tree() {
  local up="$work/update" stage="$work/update/stage" served="$work/update/served"
  mkdir -p "$served" && cp -a "$root" "$stage" || return 1
  sed -i "s/^Name=.*/Name=$name Updated/" "$stage/share/applications/$app.desktop"
  minisign -G -W -p "$up/release.pub" -s "$up/release.key" >/dev/null &&
    tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$served/tree.tar.gz" . &&
    minisign -S -s "$up/release.key" -m "$served/tree.tar.gz" -t "tavrin-hospital 1.0.0" >/dev/null &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
      -addext subjectAltName=IP:127.0.0.1 -keyout "$up/tls.key" -out "$up/tls.pem" 2>/dev/null ||
    return 1
  /usr/bin/python3 "$here/archive_server.py" "$served" "$up/tls.pem" "$up/tls.key" "$up/port" &
  local server=$! port=
  for _ in $(seq 50); do
    [ -s "$up/port" ] && port=$(cat "$up/port") && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    kill "$server"
    echo "the archive server did not start"
    return 1
  fi
  # The request the program writes (shell/linux/updater_protocol.h), for a running 0.9.0.
  local signature
  signature=$(cat "$served/tree.tar.gz.minisig" && echo x) && signature=${signature%x}
  field() {
    local LC_ALL=C
    printf '%s %d\n%s\n' "$1" "${#2}" "$2"
  }
  {
    printf 'tavrin-update 1\ninstall\n'
    field endpoint "https://127.0.0.1:$port/latest.json"
    field pubkey "$(base64 -w0 "$up/release.pub")"
    field identifier "$app"
    field running_version 0.9.0
    field root "$root"
    field program bin/tavrin-hospital
    field version 1.0.0
    field current_version 0.9.0
    field url "https://127.0.0.1:$port/tree.tar.gz"
    field signature "$signature"
    field ca "$up/tls.pem"
    printf 'end\n'
  } >"$up/request"
  # The program's helper, with the test server's certificate trusted.
  "$build/tests/fakes/tavrin-update-for-tests" <"$up/request" >"$up/answer" 2>"$work/helper.log"
  kill "$server"
  wait "$server" 2>/dev/null
  if [ "$(cat "$up/answer")" != "$(printf 'tavrin-update 1\ninstalled\nend')" ]; then
    cat "$up/answer" "$work/helper.log"
    return 1
  fi
  cat "$work/helper.log"
  rm -rf "$up"
}
check "the update helper installs a new tree" update_tree
check "the running menu shows the new tree's entry" \
  probe shows Office "$name Updated" "$icon" "$shots/updated.png"

check "make uninstall" make_tavrin uninstall
check "the running menu no longer shows the program" probe lacks Office "$name Updated" "$witness"
check "the tree is gone" test ! -e "$root"
stop_panel

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
