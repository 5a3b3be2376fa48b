#!/usr/bin/env bash
# Private mail servers for the end-to-end tests and benchmarks: a Postfix
# (SMTP) and a Dovecot (POP3), both on 127.0.0.1 only, on free ports chosen
# at start. Mail for the test domain is delivered by Postfix over LMTP into
# the Maildirs that Dovecot serves; mail for any other domain is refused,
# so nothing leaves the machine.
#
# Usage: mailservers.sh start|stop|env
#   start  (re)starts both servers with empty mailboxes and writes the env file
#   stop   stops both servers (each with its own stop command and config)
#   env    prints the env file: "export NAME=value" lines for the tests,
#          nothing when the servers are not running
#
# The packages come from scripts/packages/mailservers.txt (installed by
# scripts/install-deps.sh); this script installs nothing.
#
# The state lives in a short folder per checkout outside /root (Unix socket
# paths are short, and the servers' own users must reach it), so two
# checkouts can run their servers at once.
#
# What the env file sets:
#   TARROW_MAIL_HOST      127.0.0.1
#   TARROW_SMTP_PORT      Postfix's SMTP port
#   TARROW_POP3_PORT      Dovecot's POP3 port
#   TARROW_MAIL_DOMAIN    the domain delivered locally
#   TARROW_MAIL_IDN_DOMAIN  a second local domain outside ASCII (UTF-8): mail
#                         for user@ it arrives in the same mailboxes
#   TARROW_MAIL_IDN_ACE   that domain's A-label, the only form Postfix knows
#   TARROW_MAIL_USERS     the test users (each has the mailbox user@domain)
#   TARROW_MAIL_PASSWORD  their POP3 password (a test-only password)
#   TARROW_MAILDIR_ROOT   the folder that holds USER/Maildir for each user
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
key=$(printf '%s' "$root" | md5sum | cut -c1-10)
state=/tmp/tarrow-ms-$key
envfile=$state/env

domain=tarrow.test
# A domain outside ASCII, delivered to the same users (Postfix takes it in
# its ASCII form, the A-label).
idn_domain=bücher.test
idn_ace=xn--bcher-kva.test
users=(alice bob carol dave erin gina hank frank)
password=tarrow-test-pw
vuid=5000

die() { echo "mailservers: $*" >&2; exit 1; }

free_ports() {
  # Two free ports on 127.0.0.1, taken while both are held.
  /usr/bin/python3 - <<'EOF'
import socket
socks = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
}

wait_port() {
  local port=$1 i
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

stop_servers() {
  if [ -f "$state/postfix/main.cf" ]; then
    postfix -c "$state/postfix" stop >/dev/null 2>&1 || true
  fi
  if [ -f "$state/dovecot/dovecot.conf" ]; then
    doveadm -c "$state/dovecot/dovecot.conf" stop >/dev/null 2>&1 || true
    local pidf=$state/dovecot/run/master.pid i
    for i in $(seq 1 50); do
      [ -f "$pidf" ] && kill -0 "$(cat "$pidf")" 2>/dev/null || break
      sleep 0.1
    done
    if [ -f "$pidf" ] && kill -0 "$(cat "$pidf")" 2>/dev/null; then
      kill "$(cat "$pidf")" 2>/dev/null || true
    fi
  fi
  rm -f "$envfile"
}

write_dovecot() {
  local pop3=$1 d=$state/dovecot
  mkdir -p "$d/run" "$d/state"
  : > "$d/users"
  for u in "${users[@]}"; do
    echo "$u:{PLAIN}$password:$vuid:$vuid::$state/mail/$u::" >> "$d/users"
    mkdir -p "$state/mail/$u"
  done
  chown -R "$vuid:$vuid" "$state/mail"
  chmod 640 "$d/users"
  chgrp dovecot "$d/users"
  cat > "$d/dovecot.conf" <<EOF
base_dir = $d/run
state_dir = $d/state
log_path = $d/log
info_log_path = $d/log
instance_name = tarrow-$key
listen = 127.0.0.1
protocols = pop3 lmtp
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:~/Maildir
first_valid_uid = $vuid
last_valid_uid = $vuid
first_valid_gid = $vuid
last_valid_gid = $vuid
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $d/users
}
userdb {
  driver = passwd-file
  args = username_format=%n $d/users
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3
  }
  inet_listener pop3s {
    port = 0
  }
}
service lmtp {
  unix_listener lmtp {
    mode = 0600
    user = postfix
    group = postfix
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
EOF
}

write_postfix() {
  local smtp=$1 p=$state/postfix
  mkdir -p "$p/queue" "$p/data"
  chown postfix "$p/data"
  : > "$p/vmailbox"
  for u in "${users[@]}"; do
    echo "$u@$domain $u/Maildir/" >> "$p/vmailbox"
    echo "$u@$idn_ace $u/Maildir/" >> "$p/vmailbox"
  done
  cat > "$p/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $p/queue
data_directory = $p/data
maillog_file = $p/maillog
maillog_file_prefixes = $p
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.$domain
mydomain = $domain
myorigin = $domain
mydestination =
mynetworks = 127.0.0.0/8
relay_domains =
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
virtual_mailbox_domains = $domain, $idn_ace
virtual_mailbox_maps = texthash:$p/vmailbox
virtual_transport = lmtp:unix:$state/dovecot/run/lmtp
default_transport = error:mail leaves no test machine
relay_transport = error:mail leaves no test machine
local_transport = error:no local delivery here
smtp_dns_support_level = disabled
smtpd_relay_restrictions = reject_unauth_destination
smtpd_recipient_restrictions = reject_unauth_destination
local_header_rewrite_clients =
in_flow_delay = 0
message_size_limit = 104857600
biff = no
smtputf8_enable = no
EOF
  cat > "$p/master.cf" <<EOF
127.0.0.1:$smtp inet n - n - - smtpd
pickup    unix  n - n 60   1 pickup
cleanup   unix  n - n -    0 cleanup
qmgr      unix  n - n 300  1 qmgr
rewrite   unix  - - n -    - trivial-rewrite
bounce    unix  - - n -    0 bounce
defer     unix  - - n -    0 bounce
trace     unix  - - n -    0 bounce
verify    unix  - - n -    1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -    - proxymap
showq     unix  n - n -    - showq
error     unix  - - n -    - error
retry     unix  - - n -    - error
discard   unix  - - n -    - discard
lmtp      unix  - - n -    - lmtp
anvil     unix  - - n -    1 anvil
scache    unix  - - n -    1 scache
postlog   unix-dgram n - n - 1 postlogd
EOF
}

start_servers() {
  for tool in postfix dovecot doveadm; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || die "$tool is not installed (run scripts/install-deps.sh)"
  done
  export PATH=$PATH:/usr/sbin:/sbin
  [ "$(id -u)" -eq 0 ] || die "the servers start as root"
  stop_servers
  rm -rf "$state"
  mkdir -p "$state"
  chmod 755 "$state"
  read -r smtp pop3 < <(free_ports)
  write_dovecot "$pop3"
  write_postfix "$smtp"
  # The daemons must not hold the caller's output open.
  dovecot -c "$state/dovecot/dovecot.conf" </dev/null >>"$state/start.log" 2>&1 ||
    die "dovecot did not start: $(tail -5 "$state/start.log" "$state/dovecot/log" 2>/dev/null)"
  postfix -c "$state/postfix" start </dev/null >>"$state/start.log" 2>&1 ||
    die "postfix did not start: $(tail -5 "$state/postfix/maillog" 2>/dev/null)"
  wait_port "$pop3" || die "dovecot does not answer on $pop3: $(tail -5 "$state/dovecot/log" 2>/dev/null)"
  wait_port "$smtp" || die "postfix does not answer on $smtp: $(tail -5 "$state/postfix/maillog" 2>/dev/null)"
  cat > "$envfile" <<EOF
export TARROW_MAIL_HOST=127.0.0.1
export TARROW_SMTP_PORT=$smtp
export TARROW_POP3_PORT=$pop3
export TARROW_MAIL_DOMAIN=$domain
export TARROW_MAIL_IDN_DOMAIN=$idn_domain
export TARROW_MAIL_IDN_ACE=$idn_ace
export TARROW_MAIL_USERS="${users[*]}"
export TARROW_MAIL_PASSWORD=$password
export TARROW_MAILDIR_ROOT=$state/mail
EOF
  echo "mailservers: postfix on 127.0.0.1:$smtp, dovecot on 127.0.0.1:$pop3 (state in $state)"
}

case "${1:-}" in
  start) start_servers ;;
  stop) export PATH=$PATH:/usr/sbin:/sbin; stop_servers ;;
  env) [ -f "$envfile" ] && cat "$envfile" || true ;;
  *) die "usage: mailservers.sh start|stop|env" ;;
esac
