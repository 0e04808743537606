#!/usr/bin/env bash
# Builds kestrow and runs every test (unit, js, browser, e2e) under CTest.
# Extra arguments go to ctest, e.g. `-L unit` or `-R Dispatch`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
