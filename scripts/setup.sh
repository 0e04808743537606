#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again:
# apt-get and npm ci only fetch what is missing or changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libfmt-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libcups2-dev
  libgtest-dev libgmock-dev googletest
  chromium fonts-noto-cjk
  xvfb xauth openbox xcompmgr xdotool x11-utils imagemagick
  minisign openssl cups cups-client cups-bsd procps psmisc
)

missing=()
command -v node >/dev/null && command -v npm >/dev/null || APT_PACKAGES+=(nodejs npm)
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Page libraries, the fake service and the browser test driver, pinned by the lock file.
stamp=node_modules/.kestrow-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
