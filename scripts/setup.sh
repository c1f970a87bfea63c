#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Zorvane needs.
# Installs only what is missing; refreshes the package lists first when it must.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  dpkg-dev file lintian desktop-file-utils man-db
  libgtest-dev libgmock-dev
  libssl-dev openssl
  clang libclang-rt-14-dev
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev qt6-translations-l10n libqt6svg6
  nginx-light
  vsftpd
  ffmpeg libavformat-dev
  xvfb xauth xdotool x11-utils fonts-noto-cjk
  dbus-daemon
  g++-mingw-w64-x86-64 wine64 nsis
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
