#!/usr/bin/env bash
# Runs the program under a virtual X server (Xvfb) on a scratch program
# folder, starts and exits it a number of times with Alt+X, and keeps a
# screen shot of each run and the window's caption; the saved layout values
# are printed after every exit, so a layout that drifts shows at once.
# Usage: xcheck.sh [build-dir] [runs] [out-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/asan"}
runs=${2:-5}
out=${3:-"$root/build/xcheck"}
program="$build/forms/tarrow"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
mkdir -p "$out"

scratch=$(mktemp -d /tmp/tarrow-xcheck-XXXXXX)
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
sleep 1

export DISPLAY="$display" TARROW_HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/cfg" \
  XDG_RUNTIME_DIR="$scratch/run" ASAN_OPTIONS=detect_leaks=0
unset QT_QPA_PLATFORM
mkdir -p "$TARROW_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

for run in $(seq 1 "$runs"); do
  "$program" >"$out/run$run.log" 2>&1 &
  pid=$!
  win=
  for _ in $(seq 1 100); do
    win=$(xdotool search --name "^Tarrow Beta1" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.2
  done
  [ -n "$win" ] || { echo "run $run: no window"; kill "$pid"; exit 1; }
  sleep 1
  echo "run $run: caption \"$(xdotool getwindowname "$win")\""
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/run$run.png"
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win" || true
  xdotool key --window "$win" alt+x
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "run $run: did not exit"
    kill "$pid"
    exit 1
  fi
  echo "run $run: $(grep -iE '^(BarPos|BarPos2|Col[0-4])=' -h "$XDG_CONFIG_HOME"/tarrow/* 2>/dev/null | tr '\n' ' ')"
done
echo "screen shots in $out"
