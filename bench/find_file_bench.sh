#!/usr/bin/env bash
# Builds and runs the file search benchmark (not part of the build or of CI).
#   bash bench/find_file_bench.sh [--entries N] [--runs R] [--keep DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${KESTROW_BENCH_OUT:-$here/build/bench}"
mkdir -p "$out"
g++ -std=c++20 -O2 -DNDEBUG -I"$here" \
  "$here/bench/find_file_bench.cpp" \
  "$here/tools/find_file.cpp" "$here/tools/path_text.cpp" "$here/shell/text.cpp" \
  "$here/platform/os/fs_walk.cpp" "$here/platform/os/mounts.cpp" "$here/platform/os/user_dirs.cpp" \
  $(pkg-config --cflags --libs glib-2.0) -lfmt \
  -o "$out/find_file_bench"
exec "$out/find_file_bench" "$@"
