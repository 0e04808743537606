#!/usr/bin/env bash
# Installs what kestrow needs on Debian 12. `setup.sh run`: what building and running the
# program needs; `setup.sh` (or `setup.sh test`): that and everything the tests need.
# Safe to run again: apt-get and npm ci only fetch what is missing or changed.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-test}"
case "$mode" in
  run | test) ;;
  *)
    echo "usage: bash scripts/setup.sh [run|test]" >&2
    exit 2
    ;;
esac

# Building and running the program.
RUN_PACKAGES=(
  build-essential cmake pkg-config ninja-build ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libfmt-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libcups2-dev
  fonts-noto-cjk fonts-noto-color-emoji
)
# The tests: GoogleTest, the browser, a virtual desktop (openbox, or icewm) and its tools,
# the local update server's signing, a print queue, and the clean-checkout check.
TEST_PACKAGES=(
  git libgtest-dev libgmock-dev googletest
  chromium
  xvfb xauth openbox icewm xcompmgr picom xdotool x11-utils imagemagick trayer libxdamage-dev
  minisign openssl cups cups-client cups-bsd procps psmisc
)

APT_PACKAGES=("${RUN_PACKAGES[@]}")
[ "$mode" = run ] || APT_PACKAGES+=("${TEST_PACKAGES[@]}")
# The build runs node for the page libraries and the generated assets.
command -v node >/dev/null && command -v npm >/dev/null || APT_PACKAGES+=(nodejs npm)

missing=()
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

# npm packages, pinned by the lock file: the page libraries and the asset generators'
# inputs are dependencies; the fake service and the browser test driver devDependencies.
# A full install (stamp .kestrow-lock) serves both modes; a run install only the program.
full_stamp=node_modules/.kestrow-lock
run_stamp=node_modules/.kestrow-lock-run
if cmp -s package-lock.json "$full_stamp"; then
  :
elif [ "$mode" = run ]; then
  if ! cmp -s package-lock.json "$run_stamp"; then
    npm ci --omit=dev --no-audit --no-fund
    cp package-lock.json "$run_stamp"
  fi
else
  npm ci --no-audit --no-fund
  cp package-lock.json "$full_stamp"
fi
