#!/usr/bin/env bash
# Configures and builds everything, the tests included, into build/ (set-up included).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@"
cmake --build build --parallel "$(nproc)"
