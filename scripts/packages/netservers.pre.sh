#!/usr/bin/env bash
# Runs before the packages are installed: no system-wide daemon may start
# while installing (the tests run private instances on 127.0.0.1 only).
set -euo pipefail
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
fi
