#!/usr/bin/env bash
# Installs what is needed, builds the program (release) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARROW_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target tarrow
exec "$root/build/release/forms/tarrow" "$@"
