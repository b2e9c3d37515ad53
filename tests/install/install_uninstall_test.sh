#!/usr/bin/env bash
# make install and make uninstall against what could go wrong around them: a relative prefix
# (refused before anything is written), a staged install as a package makes it, install
# manifests that name places outside the tree (refused whole, nothing touched), and the sign-in
# entries of the program, written by the installed program itself, that an uninstall takes out
# when they start the tree and leaves when they start another program.
#   install_uninstall_test.sh <build folder> <source folder>
set -uo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
app=net.tavrin.desktop.hospital
hub=net.tavrin.desktop.hospital.hub
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-uninstall-XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/checks.sh
. "$source/tests/support/checks.sh"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
# The session reads the autostart folder of XDG_CONFIG_HOME, which is not ~/.config here.
export XDG_CONFIG_HOME="$work/home/config"
export https_proxy="http://127.0.0.1:9" http_proxy="http://127.0.0.1:9"
unset DESTDIR
mkdir -p "$HOME"
tavrin_make() {
  make -s -C "$source" -o setup BUILD="$build" "$@" >"$work/make.log" 2>&1
}
# Everything under a folder, with each entry's kind and a link's target: what "untouched" means.
listing() { (cd "$1" && find . -printf '%y %p %l\n' | LC_ALL=C sort); }
same() { [ "$1" = "$2" ] || { printf 'got:\n%s\nwanted:\n%s\n' "$1" "$2"; return 1; }; }
# What make install and uninstall run, in a folder another user can read (the checkout may lie in
# a private one), for the runs as the user nobody.
shared_source="$work/source"
mkdir -p "$shared_source" && cp -a "$source/Makefile" "$source/scripts" "$shared_source/" &&
  chmod 755 "$work"

# A relative prefix (or staging folder) is refused by make before anything is built or written.
relative() {
  local name="tavrin-relative-$$"
  local before
  before=$(stat -c %Y "$build/CMakeCache.txt")
  ! tavrin_make install "$1=$name/tree" && grep -qF "$1 must be an absolute path" "$work/make.log" &&
    test ! -e "$source/$name" && test ! -e "$source/$name/tree" &&
    same "$(stat -c %Y "$build/CMakeCache.txt")" "$before" && test ! -e "$XDG_DATA_HOME"
}
check "make install refuses a relative PREFIX before anything is written" relative PREFIX
relative_destdir() {
  local name="tavrin-relative-$$"
  ! tavrin_make install PREFIX=/opt/tavrin-hospital DESTDIR="$name" &&
    grep -qF "DESTDIR must be an absolute path" "$work/make.log" && test ! -e "$source/$name"
}
check "make install refuses a relative DESTDIR before anything is written" relative_destdir
# A prefix the user cannot write (the default /opt/tavrin-hospital for a user) is refused by make
# before anything is built, with the example of a folder of their own. Root writes anywhere, so as
# root the check runs as the user nobody.
unwritable() {
  local locked="$work/locked" before
  mkdir -p "$locked" && chmod 555 "$locked"
  before=$(stat -c %Y "$build/CMakeCache.txt")
  local as=()
  [ "$(id -u)" -ne 0 ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  ! "${as[@]}" make -s -C "$shared_source" -o setup BUILD="$build" install PREFIX="$locked/tree" \
    >"$work/make.log" 2>&1 &&
    grep -qF "You cannot write \"$locked/tree\"" "$work/make.log" &&
    grep -qF 'for example make install PREFIX="$HOME/tavrin-hospital"' "$work/make.log" &&
    test ! -e "$locked/tree" && same "$(stat -c %Y "$build/CMakeCache.txt")" "$before"
}
check "make install refuses a prefix the user cannot write before anything is built" unwritable
cmake_relative() {
  ! (cd "$work" && cmake --install "$build" --prefix rel/tree) >"$work/cmake.log" 2>&1 &&
    grep -qF "the install prefix must be an absolute path" "$work/cmake.log" && test ! -e "$work/rel"
}
check "cmake --install refuses a relative prefix before installing" cmake_relative

# A staged install: the tree below DESTDIR, its entry naming the program where the package puts
# it, the links placed in the staged system data folder and pointing at the final tree.
stage="$work/stage"
final=/opt/tavrin-hospital
staged() {
  tavrin_make install PREFIX="$final" DESTDIR="$stage" || { cat "$work/make.log"; return 1; }
}
check "make install stages the tree below DESTDIR" staged
staged_tree="$stage$final"
check "the staged tree holds what its manifest lists" \
  same "$(tail -n +4 "$staged_tree/share/tavrin-desktop/install-manifest")" \
  "$(cd "$staged_tree" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort)"
check "the staged entry starts the program at the final prefix" \
  grep -qxF "Exec=\"$final/bin/tavrin-hospital\"" "$staged_tree/share/applications/$app.desktop"
staged_links() {
  local path expected=0 found
  while IFS= read -r path; do
    [[ "$path" =~ ^share/(applications|icons|metainfo)/.*[^/]$ ]] || continue
    expected=$((expected + 1))
    same "$(readlink "$stage/usr/local/${path}")" "$final/$path" || return 1
  done < <(tail -n +4 "$staged_tree/share/tavrin-desktop/install-manifest")
  found=$(find "$stage" -type l | wc -l)
  [ "$expected" -gt 8 ] && same "$found" "$expected"
}
check "each shown file is linked in the staged /usr/local/share, pointing at the final tree" staged_links
check "nothing lands outside the stage: no caches, no user data folder" \
  same "$(find "$stage" -name '*.cache'; test -e "$XDG_DATA_HOME" && echo "$XDG_DATA_HOME")" ""
staged_removed() {
  tavrin_make uninstall PREFIX="$final" DESTDIR="$stage" || { cat "$work/make.log"; return 1; }
  same "$(find "$stage" -mindepth 1)" ""
}
check "make uninstall with DESTDIR takes the staged tree, its links and the folders they made out" \
  staged_removed

# Hostile manifests: each is refused whole, with its reason, and nothing inside the tree, in the
# data folder or outside both is removed or linked.
root="$work/opt/tavrin-hospital"
data="$work/data"
outside="$work/outside"
cmake --install "$build" --prefix "$root" >"$work/install.log" 2>&1 || cat "$work/install.log"
"$source/scripts/desktop-links.sh" link "$root" "$data"
manifest="$root/share/tavrin-desktop/install-manifest"
cp "$manifest" "$work/manifest.good"
mkdir -p "$outside/applications"
echo victim >"$work/opt/victim.txt"
echo victim >"$work/opt/victim2"
echo victim >"$outside/applications/$app.desktop"
hostile() {
  local what=$1 line=$2 linked=$3 reason=$4 before_tree before_data before_out status
  cp "$work/manifest.good" "$manifest"
  [ -z "$line" ] || echo "$line" >>"$manifest"
  if [ -n "$linked" ]; then
    mv "$root/$linked" "$work/moved"
    ln -s "$outside/$(basename "$linked")" "$root/$linked"
  fi
  before_tree=$(listing "$root") before_data=$(listing "$data") before_out=$(listing "$work/opt"; listing "$outside")
  # Three folders up from a shown file's place in it is $work.
  local fresh="$work/x/fresh-data"
  rm -rf "$fresh"
  for action in remove link; do
    if [ "$action" = remove ]; then
      make -s -C "$source" uninstall PREFIX="$root" DESKTOP_DATA="$data" >"$work/out" 2>&1
    else
      "$source/scripts/desktop-links.sh" link "$root" "$fresh" >"$work/out" 2>&1
    fi
    status=$?
    [ "$status" -ne 0 ] || { echo "$what: $action was not refused"; cat "$work/out"; return 1; }
    grep -qF "desktop-links: $manifest $reason; nothing was linked or removed" "$work/out" ||
      { echo "$what: $action said:"; cat "$work/out"; return 1; }
  done
  same "$(listing "$root")" "$before_tree" && same "$(listing "$data")" "$before_data" &&
    same "$(listing "$work/opt"; listing "$outside")" "$before_out" && test ! -e "$fresh" &&
    test ! -e "$work/victim2" || return 1
  if [ -n "$linked" ]; then rm "$root/$linked" && mv "$work/moved" "$root/$linked"; fi
}
check "a manifest path with .. is refused" \
  hostile "..-path" "../victim.txt" "" 'lists "../victim.txt", which is not a path inside the tree'
check "a shown path that climbs out of the data folder is refused" \
  hostile "climbing" "share/applications/../../../victim2" "" \
  'lists "share/applications/../../../victim2", which is not a path inside the tree'
check "an absolute manifest path is refused" \
  hostile "absolute" "$work/opt/victim.txt" "" "lists \"$work/opt/victim.txt\", which is not a path inside the tree"
check "a manifest path below a linked folder of the tree is refused" \
  hostile "linked" "" share/applications \
  'lists "share/applications/", but "share/applications" in the tree is a symbolic link'
sound() {
  cp "$work/manifest.good" "$manifest" && "$source/scripts/desktop-links.sh" remove "$root" "$data" >/dev/null &&
    test ! -e "$root" && same "$(find "$data" -type l)" "" &&
    same "$(cat "$work/opt/victim.txt" "$work/opt/victim2" "$outside/applications/$app.desktop")" "victim
victim
victim"
}
check "the sound manifest still uninstalls, and only the tree" sound

# The sign-in entries. A user's install whose path holds a space and quotes, "Open at Login"
# turned on in the running program (its menu action, over the session bus), and the
# hub's entry as the program writes it: the same Exec with "--hub".
root="$work/opt/tavrin \"hospital\""
autostart="$XDG_CONFIG_HOME/autostart"
user_install() {
  tavrin_make install PREFIX="$root" DESKTOP_DATA="$XDG_DATA_HOME" || { cat "$work/make.log"; return 1; }
}
check "make install for the user" user_install
open_at_login() {
  "$source/tests/gtk/with-xvfb.sh" env NO_AT_BRIDGE=1 dbus-run-session -- sh -c '
    "$1" >"$3/program.log" 2>&1 &
    pid=$!
    shown=
    for _ in $(seq 600); do
      kill -0 "$pid" 2>/dev/null || break
      xdotool search --classname "$2" >/dev/null 2>&1 && shown=1 && break
      sleep 0.1
    done
    if [ -z "$shown" ]; then
      kill -0 "$pid" 2>/dev/null && echo "the program showed no window in 60 s" ||
        echo "the program ended before it showed a window"
    elif ! gdbus call --session --dest "$2" --object-path "/$(echo "$2" | tr . /)" \
      --method org.gtk.Actions.Activate menu.autostart "[]" "{}" >/dev/null; then
      echo "the menu action could not be activated"
    else
      for _ in $(seq 100); do [ -f "$4" ] && break; sleep 0.1; done
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    test -f "$4"' sh "$root/bin/tavrin-hospital" "$app" "$work" "$autostart/$app.desktop" \
    2>"$work/session.log" || { cat "$work/program.log" "$work/session.log"; return 1; }
}
# A backend answer stored beforehand: a kept file that must outlive the uninstall.
settings="$HOME/Library/Application Support/$app"
mkdir -p "$settings" && printf '{"version":1,"backend":"network"}\n' >"$settings/backend.json"
check "the installed program writes its Open at Login entry" open_at_login
cp "$autostart/$app.desktop" "$work/login.desktop"
# The Exec value the program writes for a command: each argument quoted, ", `, $ and \ with a
# backslash, % doubled, then the value's own escape of \.
exec_for() {
  local out="" a e
  for a in "$@"; do
    e=${a//\\/\\\\} e=${e//\"/\\\"} e=${e//\`/\\\`} e=${e//\$/\\\$} e=${e//%/%%}
    out+="${out:+ }\"$e\""
  done
  printf '%s' "${out//\\/\\\\}"
}
check "the entry starts the tree's program, written as exec_for writes it" \
  same "$(grep '^Exec=' "$work/login.desktop")" "Exec=$(exec_for "$root/bin/tavrin-hospital")"
# The hub's entry for a program, as the program writes it.
hub_entry() {
  printf '[Desktop Entry]\nType=Application\nName=Tavrin Hospital machines hub\nExec=%s\nIcon=%s\nTerminal=false\nX-GNOME-Autostart-enabled=true\n' \
    "$(exec_for "$1" --hub)" "$app"
}
# Another install of the program whose path begins with this one's, and another program.
other="$work/opt/tavrin \"hospital\"-2/bin/tavrin-hospital"
mkdir -p "$(dirname "$other")" && cp "$root/bin/tavrin-hospital" "$other"
hub_entry "$other" >"$autostart/$hub.desktop"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n' >"$autostart/org.example.other.desktop"
# The same name in ~/.config, which this session does not read.
mkdir -p "$HOME/.config/autostart" && cp "$work/login.desktop" "$HOME/.config/autostart/$app.desktop"

# As a user (nobody, when the test runs as root): the user's own entries, and what stays.
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
user_uninstall() {
  "${as_user[@]}" make -s -C "$shared_source" uninstall PREFIX="$root" >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; return 1; }
}
check "make uninstall by the user" user_uninstall
check "the tree is gone" test ! -e "$root"
# The data folder held nothing of this before the install.
made_around_links() {
  find "$XDG_DATA_HOME" \( -name mimeinfo.cache -o -path "$XDG_DATA_HOME/applications" \
    -o -path "$XDG_DATA_HOME/icons" -o -path "$XDG_DATA_HOME/metainfo" \) -print 2>/dev/null
}
check "no desktop database cache or empty folder the install made is left" same "$(made_around_links)" ""
check "the Open at Login entry that started it is gone, and uninstall says so" \
  sh -c 'test ! -e "$1" && grep -qF "removed the sign-in entry $1" "$2"' sh "$autostart/$app.desktop" "$work/uninstall.log"
check "the hub's entry for the other install stays" cmp -s "$autostart/$hub.desktop" <(hub_entry "$other")
check "another program's entry stays" test -f "$autostart/org.example.other.desktop"
check "the entry in the folder the session does not read stays" test -f "$HOME/.config/autostart/$app.desktop"
data_stays() {
  local folder
  grep -qF "the program's data stays: $settings, " "$work/uninstall.log" &&
    grep -qF "its keyring items; README.md (\"Removing the user data\") says how to remove it" "$work/uninstall.log" &&
    ! grep -qF "other users'" "$work/uninstall.log" && test -f "$settings/backend.json" ||
    { cat "$work/uninstall.log"; return 1; }
  # The web data, as far as the program made it before it was ended.
  for folder in "$XDG_DATA_HOME/$app" "$XDG_CACHE_HOME/$app"; do
    if [ -d "$folder" ]; then grep -qF "$folder" "$work/uninstall.log" || { echo "$folder"; return 1; }; fi
  done
}
check "the program's data stays, and uninstall names where" data_stays

# Both entries starting the tree are taken out; as root, uninstall also says what stays in
# the users' homes.
[ "$(id -u)" = 0 ] && chown -R 0:0 "$work"
check "make install again" user_install
cp "$work/login.desktop" "$autostart/$app.desktop"
hub_entry "$root/bin/tavrin-hospital" >"$autostart/$hub.desktop"
both_gone() {
  tavrin_make uninstall PREFIX="$root" || { cat "$work/make.log"; return 1; }
  test ! -e "$autostart/$app.desktop" && test ! -e "$autostart/$hub.desktop" &&
    test -f "$autostart/org.example.other.desktop" && test ! -e "$root"
}
check "make uninstall takes out both entries that start the tree" both_gone
if [ "$(id -u)" = 0 ]; then
  check "as root, uninstall says what stays in the users' homes" \
    grep -qF "other users' sign-in entries for it stay in their homes and now start nothing: ~/.config/autostart/$app.desktop and ~/.config/autostart/$hub.desktop" "$work/make.log"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
