#!/usr/bin/env bash
# Builds the benchmarks in a release build and runs them (or the ones named).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release-bench"
bash "$root/scripts/install-deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARROW_BUILD_TESTS=OFF -DTARROW_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
servers="$root/scripts/mailservers.sh"
if [ -x "$servers" ]; then
  "$servers" start
  trap '"$servers" stop' EXIT
  eval "$("$servers" env)"
fi
if [ $# -eq 0 ]; then set -- "$build"/bench/bench_*; else set -- "${@/#/$build/bench/}"; fi
for b in "$@"; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
