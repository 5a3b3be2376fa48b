#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (a compiler warning fails the build), starts the
# local test servers (mail, finger, web), and runs every test. Exits non-zero
# when the build or a test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/asan"
bash "$root/scripts/install-deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DTARROW_SANITIZE=ON -DTARROW_BUILD_TESTS=ON \
  -DTARROW_WERROR=ON >/dev/null
cmake --build "$build"

# The private servers of the end-to-end tests: mail (Postfix, Dovecot) and
# finger and web (in.fingerd, lighttpd).
started=()
stop_servers() {
  local s
  for s in "${started[@]}"; do "$s" stop || true; done
}
trap stop_servers EXIT
for servers in "$root/scripts/mailservers.sh" "$root/scripts/netservers.sh"; do
  if [ -x "$servers" ]; then
    "$servers" start
    started+=("$servers")
    eval "$("$servers" env)"
  fi
done

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
