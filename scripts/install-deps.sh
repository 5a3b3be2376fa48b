#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent and
# non-interactive. Usage: install-deps.sh [run|test]
#   run   what building and running the program needs
#   test  also what the tests and benchmarks need (the default)
# Package lists: scripts/packages/*.txt; base.txt is always taken, the rest
# only for "test". A list may come with a NAME.pre.sh, run before installing
# (for example to preseed debconf).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-test}

lists=("$here/packages/base.txt")
if [ "$mode" = test ]; then
  for f in "$here"/packages/*.txt; do
    [ "$f" = "$here/packages/base.txt" ] || lists+=("$f")
  done
fi

wanted=()
for f in "${lists[@]}"; do
  while read -r p; do
    p=${p%%#*}; p=$(echo "$p" | xargs)
    [ -n "$p" ] && wanted+=("$p")
  done < "$f"
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

for f in "${lists[@]}"; do
  pre=${f%.txt}.pre.sh
  if [ -f "$pre" ]; then $SUDO bash "$pre"; fi
done

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
