#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts the local test mail servers when the
# project has them, and runs every test. Exits non-zero when a test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/asan"
bash "$root/scripts/install-deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DTARROW_SANITIZE=ON -DTARROW_BUILD_TESTS=ON >/dev/null
cmake --build "$build"

servers="$root/scripts/mailservers.sh"
if [ -x "$servers" ]; then
  "$servers" start
  trap '"$servers" stop' EXIT
  eval "$("$servers" env)"
fi

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
