#!/usr/bin/env bash
# Builds kestrow alone and starts it on the current X11 desktop. Installs only what
# building and running it needs; the tests and their packages are left out. Extra
# arguments go to cmake, e.g. `-DKESTROW_SERVERS_FILE=servers.json`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
# A new build folder is configured without the tests; one that scripts/build.sh made
# keeps them (their packages are there), so the two never undo each other's work.
testing=()
[ -f build/CMakeCache.txt ] || testing=(-DBUILD_TESTING=OFF)
# Arguments are build settings for cmake (README: "Build settings").
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testing[@]}" "$@"
cmake --build build --parallel "$(nproc)" --target kestrow
exec ./build/kestrow
