#!/usr/bin/env bash
# Makes an install tree visible to the desktop, or removes it with what made it visible:
#   scripts/desktop-links.sh link|remove <install root> <data folder>
# The data folder is where the desktop looks (/usr/local/share for the system, ~/.local/share
# for a user). `link` links the tree's desktop entry, icons and metainfo there; the links point
# into the tree, so an update that replaces the tree keeps them current (and the update helper
# renews them, so that a running desktop sees the change). `remove` takes the links out and then
# every path the tree's install manifest lists (folders only when empty).
set -euo pipefail
action=${1:?link or remove}
root=${2:?install root}
data=${3:?data folder}
case "$root" in /*) ;; *) echo "desktop-links: the install root must be an absolute path: $root" >&2; exit 2 ;; esac
case "$data" in /*) ;; *) echo "desktop-links: the data folder must be an absolute path: $data" >&2; exit 2 ;; esac
manifest="$root/share/tavrin-desktop/install-manifest"
if [ ! -f "$manifest" ] || [ "$(head -n 1 "$manifest")" != "tavrin-desktop-install 1" ]; then
  echo "desktop-links: no install tree at $root" >&2
  exit 2
fi

# What the desktop reads: the tree's files under share/applications, share/icons, share/metainfo.
mapfile -t shown < <(tail -n +4 "$manifest" | grep -E '^share/(applications|icons|metainfo)/.*[^/]$' || true)
# A tree installed into the data folder's own parent is already where the desktop looks.
same=0
[ "$(realpath -m "$root/share")" = "$(realpath -m "$data")" ] && same=1

refresh() {
  # Optional caches; the desktop reads the folders without them.
  if [ -d "$data/applications" ] && command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$data/applications" 2>/dev/null || true
  fi
  if [ -f "$data/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$data/icons/hicolor" 2>/dev/null || true
  fi
}

case "$action" in
  link)
    if ((!same)); then
      for path in "${shown[@]}"; do
        target="$data/${path#share/}"
        mkdir -p "$(dirname "$target")"
        ln -sfn "$root/$path" "$target"
      done
    fi
    refresh
    ;;
  remove)
    if ((!same)); then
      for path in "${shown[@]}"; do
        target="$data/${path#share/}"
        if [ -L "$target" ] && [ "$(readlink "$target")" = "$root/$path" ]; then rm -f "$target"; fi
      done
    fi
    # Files first, then the folders the tree made, deepest first, where nothing else is left.
    mapfile -t owned < <(tail -n +4 "$manifest")
    for path in "${owned[@]}"; do
      case "$path" in */) ;; *) rm -f "$root/$path" ;; esac
    done
    for ((i = ${#owned[@]} - 1; i >= 0; i--)); do
      case "${owned[i]}" in */) rmdir "$root/${owned[i]}" 2>/dev/null || true ;; esac
    done
    rmdir "$root" 2>/dev/null || true
    refresh
    ;;
  *)
    echo "desktop-links: link or remove, not $action" >&2
    exit 2
    ;;
esac
