#!/usr/bin/env bash
# The hospital flavour's install tree and release archive, as a user, a desktop and the updater
# meet them: `cmake --install` into a fresh root, the desktop entry and metainfo checked by
# the desktop's own validators, the icons, the install manifest against the tree, the program
# started from the tree under Xvfb, and the signed archive of scripts/release.sh.
#   installed_tree_test.sh <build folder> <source folder>
set -uo pipefail
build=$1
source=$2
app=net.tavrin.desktop.hospital
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/checks.sh
. "$source/tests/support/checks.sh"
same() { [ "$1" = "$2" ] || { printf 'got:\n%s\nwanted:\n%s\n' "$1" "$2"; return 1; }; }
# The tree's paths as the manifest writes them: folders with a final "/", sorted.
tree_paths() { (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort); }

# A root with a space and a dollar sign in it: the Exec line must quote both.
root="$work/opt/tavrin \$hospital"
cmake --install "$build" --prefix "$root" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
entry="$root/share/applications/$app.desktop"
manifest="$root/share/tavrin-desktop/install-manifest"

check "the desktop entry validates" desktop-file-validate "$entry"
check "the desktop entry starts the installed program" \
  grep -qxF "Exec=\"$work/opt/tavrin \\\\\$hospital/bin/tavrin-hospital\"" "$entry"
check "the desktop entry names the icon and the window class by the app id" \
  same "$(grep -E '^(Icon|StartupWMClass)=' "$entry")" "Icon=$app
StartupWMClass=$app"
check "the metainfo validates" appstreamcli validate --no-net "$root/share/metainfo/$app.metainfo.xml"
# The build under test has no release key, so the program cannot update itself.
check "the metainfo claims no updates the build cannot make" \
  grep -qF "This build does not update itself" "$root/share/metainfo/$app.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/$app.png"
  check "the ${size}px icon" same "$(identify -format '%w %h %m' "$icon" 2>&1)" "$size $size PNG"
done
check "the manifest names the tree, the app and its version" \
  same "$(head -n 3 "$manifest")" "tavrin-desktop-install 1
$app
1.0.0"
check "the manifest lists exactly what the tree holds" \
  same "$(tail -n +4 "$manifest")" "$(tree_paths "$root")"

# The update helper that the program runs: in the tree, and it replaces no other tree.
helper="$root/libexec/tavrin-desktop/tavrin-update"
check "the update helper is in the tree" test -x "$helper"
field() { printf '%s %s\n%s\n' "$1" "${#2}" "$2"; }
request() {
  printf 'tavrin-update 1\ninstall\n'
  field endpoint https://127.0.0.1:9/latest.json; field pubkey x; field identifier "$app"
  field running_version 1.0.0; field root "$work/elsewhere"; field program bin/tavrin-hospital
  field version 2.0.0; field current_version 1.0.0; field url https://127.0.0.1:9/a.tar.gz
  field signature x
  printf 'end\n'
}
check "the update helper installs only into its own tree" \
  sh -c '"$1" | grep -qF "is not the tree of the update helper"' sh "$helper" < <(request)

# The machines hub's image server, where the hub looks for it: Debian's Orthanc.
orthanc="$root/share/tavrin-desktop/hub/orthanc/Orthanc"
check "the image server is in the tree" test -x "$orthanc"
check "the image server is Debian's Orthanc" \
  sh -c '"$1" --version | grep -q "^/usr/sbin/Orthanc "' sh "$orthanc"

# The program from the tree: its window comes up with the app id as its class.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export https_proxy="http://127.0.0.1:9" http_proxy="http://127.0.0.1:9"
mkdir -p "$HOME"
runs() {
  "$source/tests/gtk/with-xvfb.sh" sh -c '
    "$1" >"$3/program.log" 2>&1 &
    pid=$!
    timeout 60 xdotool search --sync --classname "$2" >/dev/null
    found=$?
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit $found' sh "$root/bin/tavrin-hospital" "$app" "$work" || { cat "$work/program.log"; return 1; }
}
check "the program runs from the tree and shows its window" runs

# The release archive: laid out for its own root, signed with the user's key, its own manifest.
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null 2>&1
(cd "$source" && scripts/release.sh --no-build hospital "$build" "$work/release.key" /opt/tavrin-hospital "$work/out") \
  >"$work/release.log" 2>&1
archive="$work/out/tavrin-hospital-1.0.0-linux-$(uname -m).tar.gz"
check "make release writes the archive" test -f "$archive"
check "the archive's signature verifies with the public key" \
  minisign -V -q -p "$work/release.pub" -m "$archive"
check "a release needs the user's key" \
  sh -c '! (cd "$1" && scripts/release.sh --no-build hospital "$2" "" /opt/x "$3/none") 2>/dev/null' \
  sh "$source" "$build" "$work"
mkdir -p "$work/unpacked"
tar -C "$work/unpacked" -xzf "$archive"
check "the archive's contents are at its top" \
  same "$(tar -tzf "$archive" | sed -e 's|^\./||' -e '/^$/d' | LC_ALL=C sort)" "$(tree_paths "$work/unpacked")"
check "the archive carries its own manifest, listing its own entries" \
  same "$(tail -n +4 "$work/unpacked/share/tavrin-desktop/install-manifest")" "$(tree_paths "$work/unpacked")"
check "the archive's manifest names the app and its version" \
  same "$(sed -n 2,3p "$work/unpacked/share/tavrin-desktop/install-manifest")" "$app
1.0.0"
check "the archive's desktop entry starts the program at its root" \
  grep -qxF 'Exec="/opt/tavrin-hospital/bin/tavrin-hospital"' "$work/unpacked/share/applications/$app.desktop"
check "the archive's program is executable" test -x "$work/unpacked/bin/tavrin-hospital"

# What the desktop finds: the entry, icons and metainfo linked from a data folder into the tree,
# current after an update swaps the tree, and gone with the tree.
data="$work/data"
"$source/scripts/desktop-links.sh" link "$root" "$data"
check "the data folder links the entry into the tree" \
  same "$(readlink "$data/applications/$app.desktop")" "$root/share/applications/$app.desktop"
check "the linked entry validates" desktop-file-validate "$data/applications/$app.desktop"
check "the linked metainfo validates" appstreamcli validate --no-net "$data/metainfo/$app.metainfo.xml"
linked_icons() {
  for size in 16 24 32 48 64 128 256; do
    [ "$(identify -format '%w' "$data/icons/hicolor/${size}x${size}/apps/$app.png" 2>&1)" = "$size" ] || return 1
  done
}
check "the linked icons" linked_icons
cp -a "$root" "$root.new"
sed -i 's/^GenericName=.*/GenericName=Updated/' "$root.new/share/applications/$app.desktop"
mv "$root" "$root.old" && mv "$root.new" "$root" && rm -rf "$root.old"
check "the link shows the updated tree's entry" grep -qx 'GenericName=Updated' "$data/applications/$app.desktop"
echo kept >"$data/applications/other.desktop"
"$source/scripts/desktop-links.sh" remove "$root" "$data"
check "removing the tree takes its links and the tree" \
  same "$(cd "$data" && find . \( -type l -o -name '*.desktop' -o -name '*.png' -o -name '*.xml' \) | LC_ALL=C sort; test -e "$root" && echo "$root")" \
  "./applications/other.desktop"

# make install quotes the prefix: a space works, a shell command in it stays part of the name,
# and a newline or a % is refused with its reason before anything is installed.
make_install() {
  make -s -C "$source" -o setup install BUILD="$build" PREFIX="$1" DESKTOP_DATA="$work/make-data" \
    >"$work/make.log" 2>&1
}
spaced() {
  make_install "$work/opt/a b" && test -x "$work/opt/a b/bin/tavrin-hospital" &&
    grep -qxF "Exec=\"$work/opt/a b/bin/tavrin-hospital\"" "$work/make-data/applications/$app.desktop"
}
check "make install takes a prefix with a space" spaced
injected() {
  make_install "$work/opt/x;touch $work/INJECTED" && test -x "$work/opt/x;touch $work/INJECTED/bin/tavrin-hospital" &&
    test ! -e "$work/INJECTED"
}
check "a command in the prefix is only part of its name" injected
refused() {
  ! make_install "$1" && grep -qF "PREFIX must not contain a newline or a %" "$work/make.log" &&
    test ! -e "$1"
}
check "make install refuses a prefix with a newline" refused "$work/refused
Exec=/bin/false"
check "make install refuses a prefix with a %" refused "$work/refused%f"
nl_install() {
  ! cmake --install "$build" --prefix "$work/refused
x" >"$work/cmake.log" 2>&1 && grep -qF "must not contain a newline or a %" "$work/cmake.log" &&
    test ! -e "$work/refused"
}
check "cmake --install refuses a prefix with a newline before installing" nl_install

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
