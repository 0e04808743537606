#!/usr/bin/env bash
# Builds kestrow and starts it on the current X11 desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/kestrow
