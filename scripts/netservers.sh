#!/usr/bin/env bash
# Private servers for the end-to-end tests of the finger client and the
# HTTP downloads, both on 127.0.0.1 only, on free ports chosen at start:
#   finger  Debian's in.fingerd, started per connection by socat in the way
#           inetd starts it (the connection is its standard input and output),
#           as user nobody
#   http    lighttpd serving a folder of fixed files
#
# Usage: netservers.sh start|stop|env
#   start  (re)starts both servers and writes the env file
#   stop   stops both servers (each by the pid it recorded)
#   env    prints the env file: "export NAME=value" lines for the tests,
#          nothing when the servers are not running
#
# The packages come from scripts/packages/netservers.txt (installed by
# scripts/install-deps.sh); this script installs nothing.
#
# What the env file sets:
#   TARROW_FINGER_PORT  in.fingerd's port
#   TARROW_HTTP_PORT    lighttpd's port
#   TARROW_HTTP_ROOT    the folder lighttpd serves; it holds
#                       renotes/relnotes.txt, junkmail/junkmail.txt and
#                       big/big.bin (1 MiB of fixed bytes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
key=$(printf '%s' "$root" | md5sum | cut -c1-10)
state=/tmp/tarrow-net-$key
envfile=$state/env

die() { echo "netservers: $*" >&2; exit 1; }

free_ports() {
  /usr/bin/python3 - <<'PY'
import socket
socks = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

wait_port() {
  local port=$1 i
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

stop_pid() {
  local pidf=$1 pid i
  [ -f "$pidf" ] || return 0
  pid=$(cat "$pidf")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$pidf"
}

stop_servers() {
  stop_pid "$state/finger.pid"
  stop_pid "$state/run/lighttpd.pid"
  rm -f "$envfile"
}

write_files() {
  local www=$state/www
  mkdir -p "$www/renotes" "$www/junkmail" "$www/big"
  printf 'Tarrow release notes\r\nFixed: everything.\r\n' > "$www/renotes/relnotes.txt"
  printf 'cheap pills\r\nmake money fast\r\nfree offer\r\n' > "$www/junkmail/junkmail.txt"
  /usr/bin/python3 -c '
import sys
data = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(1 << 20))
open(sys.argv[1], "wb").write(data)' "$www/big/big.bin"
  chmod -R a+rX "$www"
}

write_lighttpd() {
  local port=$1
  cat > "$state/lighttpd.conf" <<CONF
server.modules = ( "mod_indexfile" )
server.document-root = "$state/www"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$state/run/lighttpd.pid"
server.errorlog = "$state/run/lighttpd.log"
server.username = "www-data"
server.groupname = "www-data"
server.upload-dirs = ( "$state/run" )
mimetype.assign = ( ".txt" => "text/plain", "" => "application/octet-stream" )
CONF
}

start_servers() {
  for tool in socat lighttpd; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || die "$tool is not installed (run scripts/install-deps.sh)"
  done
  [ -x /usr/sbin/in.fingerd ] || die "in.fingerd is not installed (run scripts/install-deps.sh)"
  export PATH=$PATH:/usr/sbin:/sbin
  [ "$(id -u)" -eq 0 ] || die "the servers start as root"
  stop_servers
  rm -rf "$state"
  mkdir -p "$state"
  chmod 755 "$state"
  read -r fport hport < <(free_ports)
  write_files
  write_lighttpd "$hport"
  # lighttpd writes its log after it has become www-data.
  mkdir -p "$state/run"
  chown www-data:www-data "$state/run"
  # The daemons must not hold the caller's output open.
  setsid socat "TCP-LISTEN:$fport,bind=127.0.0.1,reuseaddr,fork" \
    "EXEC:/usr/sbin/in.fingerd,nofork,su=nobody" </dev/null >>"$state/finger.log" 2>&1 &
  echo $! > "$state/finger.pid"
  lighttpd -f "$state/lighttpd.conf" </dev/null >>"$state/start.log" 2>&1 ||
    die "lighttpd did not start: $(tail -5 "$state/start.log" "$state/run/lighttpd.log" 2>/dev/null)"
  wait_port "$fport" || die "the finger daemon does not answer on $fport: $(tail -5 "$state/finger.log" 2>/dev/null)"
  wait_port "$hport" || die "lighttpd does not answer on $hport: $(tail -5 "$state/run/lighttpd.log" 2>/dev/null)"
  cat > "$envfile" <<ENV
export TARROW_FINGER_PORT=$fport
export TARROW_HTTP_PORT=$hport
export TARROW_HTTP_ROOT=$state/www
ENV
  echo "netservers: in.fingerd on 127.0.0.1:$fport, lighttpd on 127.0.0.1:$hport (state in $state)"
}

case "${1:-}" in
  start) start_servers ;;
  stop) export PATH=$PATH:/usr/sbin:/sbin; stop_servers ;;
  env) [ -f "$envfile" ] && cat "$envfile" || true ;;
  *) die "usage: netservers.sh start|stop|env" ;;
esac
