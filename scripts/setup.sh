#!/usr/bin/env bash
# Installs what building and testing need on Debian 12; skips what is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev nlohmann-json3-dev
  libsodium-dev libcurl4-openssl-dev libbrotli-dev libicu-dev libsecret-1-dev libarchive-dev
  libgtest-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools minisign openssl libglib2.0-bin poppler-utils
  xdg-utils chromium nodejs npm
  # the tests' screenshots, key presses and window properties under Xvfb
  imagemagick xdotool x11-utils
  # a plain system tray (XEmbed) for the tray icon's stand-in
  trayer
  # the fonts the built-in pages name: a Latin UI font and the Bengali one
  fonts-cantarell fonts-dejavu-core fonts-lohit-beng-bengali
  # checks of the installed tree and the release archive
  desktop-file-utils appstream tar gzip
  # a real desktop's applications menu (Xfce's panel, on garcon) read back through the
  # accessibility bus, for the installed entry
  xfce4-panel libatk-adaptor python3-pyatspi at-spi2-core
  # a decimal-comma locale for the number-reading test
  locales
  # the machines hub's image server, and the DICOM tools that make and send it an image
  orthanc dcmtk
  # each GTK test's own network namespace (unshare, ip)
  util-linux iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node 20 may come from outside Debian (npm bundled); an existing node is good enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The package starts a system-wide Orthanc on 4242 and 8042, the ports the hub's own image
  # server takes on a hospital PC: the hub runs its own, so that one is stopped and kept off.
  if [[ " ${missing[*]} " == *" orthanc "* ]]; then
    if [ -d /run/systemd/system ]; then
      $sudo systemctl disable --now orthanc.service >/dev/null 2>&1 || true
    elif [ -x /etc/init.d/orthanc ]; then
      $sudo /etc/init.d/orthanc stop >/dev/null 2>&1 || true
      $sudo update-rc.d orthanc disable >/dev/null 2>&1 || true
    fi
  fi
fi

# npm dev dependencies for the page tests, when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing npm dev dependencies"
  npm ci --no-audit --no-fund --loglevel=error
fi
