#!/usr/bin/env bash
# Builds and runs the output flood benchmark (not part of the build or of CI).
#   bash bench/command_flood_bench.sh [--seconds S] [--commands N]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${KESTROW_BENCH_OUT:-$here/build/bench}"
mkdir -p "$out"
g++ -std=c++20 -O2 -DNDEBUG -I"$here" \
  "$here/bench/command_flood_bench.cpp" \
  "$here/tools/run_command.cpp" "$here/tools/command_env.cpp" "$here/tools/decode_output.cpp" \
  "$here/tools/path_text.cpp" "$here/tools/proc_text.cpp" "$here/shell/text.cpp" \
  "$here/platform/os/spawn.cpp" "$here/platform/os/process_group.cpp" "$here/platform/os/group_guard.cpp" \
  $(pkg-config --cflags --libs glib-2.0) -lfmt -pthread \
  -o "$out/command_flood_bench"
exec "$out/command_flood_bench" "$@"
