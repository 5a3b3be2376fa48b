#!/usr/bin/env bash
# Builds the table engine's fuzz target with clang in a build folder of its
# own and runs it for a bounded time, seeded with a small message table.
# Usage: run_fuzz.sh WORK_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
secs=${2:-20}
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "clang++ is missing (scripts/packages/test.txt lists clang)" >&2
  exit 1
fi
mkdir -p "$work"
cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/build" -j 2
corpus="$work/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
"$work/build/fuzz_table_seed" "$corpus"
cd "$work"
"$work/build/fuzz_table" -seed=1 -max_total_time="$secs" -timeout=30 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$corpus"
