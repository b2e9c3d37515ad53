#!/usr/bin/env bash
# Builds one flavour's signed release archive from its install tree:
#   scripts/release.sh [--no-build] <flavour> <build folder> <minisign secret key> [<install root> [<out folder>]]
# The archive is the tree as `cmake --install` lays it out for <install root> (where the
# program will live, /opt/tavrin-<flavour> by default), contents at the top, with its own
# install manifest; beside it the .minisig that the update manifest quotes. The key stays where
# the user keeps it; minisign asks for its password when it has one.
set -euo pipefail
build_first=1
if [ "${1:-}" = "--no-build" ]; then
  build_first=0  # the build folder is configured for the flavour and up to date
  shift
fi
flavour=${1:?flavour}
build=${2:?build folder}
key=${3:-}
root=${4:-/opt/tavrin-$flavour}
out=${5:-$build/release}
if [ -z "$key" ] || [ ! -f "$key" ]; then
  echo "release: no secret key; give yours with RELEASE_KEY=<path to the minisign secret key>" >&2
  exit 2
fi
case "$root" in /*) ;; *) echo "release: the install root must be an absolute path: $root" >&2; exit 2 ;; esac

if ((build_first)); then
  cmake -S . -B "$build" -DTAVRIN_INSTALL_FLAVOUR="$flavour" >/dev/null
  cmake --build "$build" --target "tavrin-$flavour" install-icons
fi
stage=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-release-XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$root" >/dev/null
tree="$stage$root"
manifest="$tree/share/tavrin-desktop/install-manifest"
version=$(sed -n 3p "$manifest")

# The tree holds exactly what its manifest lists.
listed=$(tail -n +4 "$manifest")
present=$(cd "$tree" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort)
if [ "$listed" != "$present" ]; then
  echo "release: the tree and its install manifest differ:" >&2
  diff <(echo "$listed") <(echo "$present") >&2 || true
  exit 1
fi

mkdir -p "$out"
archive="$out/tavrin-$flavour-$version-linux-$(uname -m).tar.gz"
tar -C "$tree" --owner=0 --group=0 --numeric-owner --sort=name -czf "$archive" .
rm -f "$archive.minisig"
minisign -S -s "$key" -m "$archive" -t "tavrin-$flavour $version"
echo "release: $archive"
echo "release: $archive.minisig"
