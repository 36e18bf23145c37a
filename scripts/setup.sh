#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test. Idempotent; run as root.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev
  nlohmann-json3-dev libboost-dev libssl-dev libzydis-dev
  librtaudio-dev librtmidi-dev libjack-jackd2-dev libasound2-dev libsdl2-dev libx11-dev libxext-dev
  libdbus-1-dev dbus-daemon
  zlib1g-dev jackd2 xvfb xdotool imagemagick valgrind
  qtractor mingw-w64 wine wine64 chromium zenity
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The browser test of zt9-live's remote page drives chromium with puppeteer-core, installed into its
# test folder from the lock file (with the npm of the machine's Node.js).
(cd "$(dirname "$0")/../zt9-live/tests/browser" && npm ci --no-audit --no-fund)
