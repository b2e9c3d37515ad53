#!/usr/bin/env bash
# Makes an install tree visible to the desktop, or removes it with what made it visible:
#   scripts/desktop-links.sh link|remove <install root> <data folder>
# The data folder is where the desktop looks (/usr/local/share for the system, ~/.local/share
# for a user). `link` links the tree's desktop entry, icons and metainfo there; the links point
# into the tree, so an update that replaces the tree keeps them current (and the update helper
# renews them, so that a running desktop sees the change). `remove` takes the links out, then
# this user's sign-in entries that start a program of the tree, then every path the tree's
# install manifest lists (folders only when empty), and what the links alone made around them: the
# folders on their way and the desktop database's cache, once they hold nothing. The program's
# data stays.
#
# With DESTDIR set (a staged install, as packages are made), the tree is the one staged at
# $DESTDIR<install root> and the links go to $DESTDIR<data folder>, pointing at <install root>
# where the tree will be; no cache is refreshed and no sign-in entry is touched.
#
# The manifest is checked whole before anything is linked or removed: a path in it that is
# absolute, has an empty, "." or ".." part, or lies below a symbolic link in the tree is refused.
set -euo pipefail
action=${1:?link or remove}
root=${2:?install root}
data=${3:?data folder}
stage=${DESTDIR:-}
fail() {
  echo "desktop-links: $*" >&2
  exit 2
}
case "$root" in /*) ;; *) fail "the install root must be an absolute path: $root" ;; esac
case "$data" in /*) ;; *) fail "the data folder must be an absolute path: $data" ;; esac
case "$stage" in "" | /*) ;; *) fail "DESTDIR must be an absolute path: $stage" ;; esac
case "$action" in link | remove) ;; *) fail "link or remove, not $action" ;; esac
tree="$stage$root"
manifest_path=share/tavrin-desktop/install-manifest
manifest="$tree/$manifest_path"
[ "$(head -n 1 "$manifest" 2>/dev/null)" = "tavrin-desktop-install 1" ] || fail "no install tree at $tree"

# The manifest's identifier and paths, each path one that names a place inside the tree.
refuse() { fail "$manifest $1; nothing was linked or removed"; }
mapfile -t lines <"$manifest"
identifier=${lines[1]:-}
[[ "$identifier" =~ ^[A-Za-z0-9.-]+$ && "$identifier" != *..* ]] ||
  refuse "names no usable identifier (\"$identifier\")"
owned=("${lines[@]:3}")
declare -A seen=()
for path in "${owned[@]}" "$manifest_path"; do
  case "$path" in
    "" | /* | *$'\r'*) refuse "lists \"$path\", which is not a path inside the tree" ;;
  esac
  IFS=/ read -r -a parts <<<"${path%/}"
  on_the_way=
  for ((i = 0; i < ${#parts[@]}; i++)); do
    case "${parts[i]}" in
      "" | . | ..) refuse "lists \"$path\", which is not a path inside the tree" ;;
    esac
    # Each folder on the way (the path itself too when it is a folder) must be no link.
    if ((i + 1 < ${#parts[@]})) || [[ "$path" == */ ]]; then
      on_the_way+="${on_the_way:+/}${parts[i]}"
      if [ -n "${seen["$on_the_way"]:-}" ]; then continue; fi
      seen["$on_the_way"]=1
      if [ -L "$tree/$on_the_way" ]; then
        refuse "lists \"$path\", but \"$on_the_way\" in the tree is a symbolic link"
      fi
    fi
  done
done

# What the desktop reads: the tree's files under share/applications, share/icons, share/metainfo.
shown=()
for path in "${owned[@]}"; do
  if [[ "$path" =~ ^share/(applications|icons|metainfo)/.*[^/]$ ]]; then shown+=("$path"); fi
done
# A tree installed into the data folder's own parent is already where the desktop looks.
same=0
if [ -n "$stage" ]; then
  [ "$(realpath -m -s "$root/share")" = "$(realpath -m -s "$data")" ] && same=1
else
  [ "$(realpath -m "$root/share")" = "$(realpath -m "$data")" ] && same=1
fi
links="$stage$data"

refresh() {
  # Optional caches; the desktop reads the folders without them. A staged tree's caches are
  # the target system's to make.
  [ -z "$stage" ] || return 0
  if [ -d "$data/applications" ] && command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$data/applications" 2>/dev/null || true
  fi
  if [ -f "$data/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$data/icons/hicolor" 2>/dev/null || true
  fi
}

# The program an entry's Exec line starts: its first argument, with the desktop-entry value's
# escapes, the field code %% and the quoting undone (the form shell/linux/autostart.cpp writes,
# and a plain word).
exec_program() {
  local line value="" in_group=0 key
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      "[Desktop Entry]") in_group=1 ;;
      "["*) in_group=0 ;;
      *=*)
        ((in_group)) || continue
        key=${line%%=*}
        key=${key%"${key##*[! ]}"}
        if [ "$key" = Exec ]; then
          value=${line#*=}
          value=${value#"${value%%[! ]*}"}
          break
        fi
        ;;
    esac
  done <"$1"
  local plain="" c i bs=$'\\'
  for ((i = 0; i < ${#value}; i++)); do
    c=${value:i:1}
    if [ "$c" = "$bs" ] && ((i + 1 < ${#value})); then
      i=$((i + 1))
      case "${value:i:1}" in s) c=' ' ;; n) c=$'\n' ;; t) c=$'\t' ;; r) c=$'\r' ;; *) c=${value:i:1} ;; esac
    fi
    plain+=$c
  done
  plain=${plain//%%/%}
  plain=${plain#"${plain%%[! ]*}"}
  local word="" quoted=0
  for ((i = 0; i < ${#plain}; i++)); do
    c=${plain:i:1}
    if ((quoted)); then
      case "$c" in
        '"') quoted=0 ;;
        "$bs")
          i=$((i + 1))
          case "${plain:i:1}" in '"' | '`' | '$' | "$bs") c=${plain:i:1} ;; *) c=$bs${plain:i:1} ;; esac
          word+=$c
          ;;
        *) word+=$c ;;
      esac
    else
      case "$c" in
        ' ') break ;;
        '"') quoted=1 ;;
        "$bs") i=$((i + 1)) && word+=${plain:i:1} ;;
        *) word+=$c ;;
      esac
    fi
  done
  printf '%s' "$word"
}

# This user's sign-in entries, "Open at Login" and the machines hub's, when the program they
# start is one of the tree's files (by what it is, whatever the spelling of its path).
remove_sign_in_entries() {
  local folder
  if [[ "${XDG_CONFIG_HOME:-}" == /* ]]; then
    folder="$XDG_CONFIG_HOME/autostart"
  elif [[ "${HOME:-}" == /* ]]; then
    folder="$HOME/.config/autostart"
  else
    return 0
  fi
  # A folder that is not this user's (a home kept through sudo) is left to its owner.
  [ -d "$folder" ] && [ -O "$folder" ] || return 0
  local -A programs=()
  local path real name entry program
  for path in "${owned[@]}"; do
    [[ "$path" == */ ]] && continue
    if [ -f "$tree/$path" ] && [ ! -L "$tree/$path" ]; then
      real=$(realpath -e "$tree/$path") && programs["$real"]=1
    fi
  done
  for name in "$identifier" net.tavrin.desktop.hospital.hub; do
    entry="$folder/$name.desktop"
    [ -f "$entry" ] || continue
    program=$(exec_program "$entry")
    [[ "$program" == /* ]] || continue
    real=$(realpath -e -- "$program" 2>/dev/null) || continue
    [ -n "${programs["$real"]:-}" ] || continue
    rm -f -- "$entry"
    echo "desktop-links: removed the sign-in entry $entry (it started $program)"
  done
}

# What the program keeps for each user, which an uninstall leaves (the README says where it
# all lies and how to remove it).
# shellcheck disable=SC2088 # the ~ stands for each user's home in the texts
what_stays() {
  local hub=0 entries="~/.config/autostart/$identifier.desktop"
  if [ "$identifier" = net.tavrin.desktop.hospital ]; then
    hub=1
    entries+=" and ~/.config/autostart/net.tavrin.desktop.hospital.hub.desktop"
  fi
  local how='README.md ("Removing the user data") says how to remove it'
  if [ "$(id -u)" = 0 ]; then
    echo "desktop-links: other users' sign-in entries for it stay in their homes and now start" \
      "nothing: $entries (each user deletes them)"
    local data="~/Library/Application Support/$identifier, ~/.local/share/$identifier, ~/.cache/$identifier"
    ((hub)) && data+=", the hub's data folder and the keyring items"
    echo "desktop-links: each user's data stays in their home: $data; $how"
    return 0
  fi
  [[ "${HOME:-}" == /* ]] || return 0
  local data_home=$HOME/.local/share cache_home=$HOME/.cache folder kept=""
  [[ "${XDG_DATA_HOME:-}" == /* ]] && data_home=$XDG_DATA_HOME
  [[ "${XDG_CACHE_HOME:-}" == /* ]] && cache_home=$XDG_CACHE_HOME
  local folders=("$HOME/Library/Application Support/$identifier" "$data_home/$identifier"
    "$cache_home/$identifier")
  ((hub)) && folders+=("$HOME/Library/Application Support/Tavrin Hospital/Hub")
  for folder in "${folders[@]}"; do
    if [ -e "$folder" ]; then kept+="${kept:+, }$folder"; fi
  done
  ((hub)) && kept+="${kept:+, }its keyring items"
  if [ -n "$kept" ]; then echo "desktop-links: the program's data stays: $kept; $how"; fi
}

case "$action" in
  link)
    if ((!same)); then
      for path in "${shown[@]}"; do
        target="$links/${path#share/}"
        mkdir -p "$(dirname "$target")"
        ln -sfn "$root/$path" "$target"
      done
    fi
    refresh
    ;;
  remove)
    if ((!same)); then
      for path in "${shown[@]}"; do
        target="$links/${path#share/}"
        if [ -L "$target" ] && [ "$(readlink "$target")" = "$root/$path" ]; then rm -f "$target"; fi
      done
    fi
    [ -n "$stage" ] || remove_sign_in_entries
    # Files first, then the folders the tree made, deepest first, where nothing else is left.
    for path in "${owned[@]}"; do
      case "$path" in */) ;; *) rm -f "$tree/$path" ;; esac
    done
    for ((i = ${#owned[@]} - 1; i >= 0; i--)); do
      case "${owned[i]}" in */) rmdir "$tree/${owned[i]}" 2>/dev/null || true ;; esac
    done
    rmdir "$tree" 2>/dev/null || true
    refresh
    # What the install alone made around them: the desktop database's cache when it now names
    # nothing, and the folders on the way to the links and to a staged tree, once empty (never
    # the data folder itself, nor the stage).
    cache="$links/applications/mimeinfo.cache"
    if [ -f "$cache" ] && ! grep -qv '^\(\[MIME Cache\]\)\?$' "$cache"; then rm -f "$cache"; fi
    empty_up_to() {
      local folder=$1 top=$2
      while [[ "$folder" == "$top"/* ]] && rmdir "$folder" 2>/dev/null; do folder=$(dirname "$folder"); done
    }
    if ((!same)); then
      for path in "${shown[@]}"; do
        target="$links/${path#share/}"
        empty_up_to "$(dirname "$target")" "${stage:-$data}"
      done
    fi
    [ -z "$stage" ] || empty_up_to "$(dirname "$tree")" "$stage"
    [ -z "$stage" ] || exit 0
    echo "desktop-links: removed the install at $root"
    what_stays
    ;;
esac
