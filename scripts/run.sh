#!/usr/bin/env bash
# Builds kestrow alone and starts it on the current X11 desktop. Installs only what
# building and running it needs; the tests and their packages are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
# A new build folder is configured without the tests; one that scripts/build.sh made
# keeps them (their packages are there), so the two never undo each other's work.
testing=()
[ -f build/CMakeCache.txt ] || testing=(-DBUILD_TESTING=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testing[@]}"
cmake --build build --parallel "$(nproc)" --target kestrow
exec ./build/kestrow
