#!/usr/bin/env bash
# varnok-cli.exe read --mqtt under Wine against a Linux mosquitto this script starts on
# 127.0.0.1 (a free port, its own config in a scratch folder), with the simulator on COM1
# (device 5 at 9600 bit/s): readings in order to a subscriber, the spool over a broker outage
# and a restart of the tool, the last will of a killed tool, TLS with --cafile and a wrong
# authority refused, a password with '/' and '@' that is never shown.
# Usage: mqtt_cases.sh VARNOK-CLI.EXE WINEPREFIX
set -uo pipefail
exe=$1
prefix=$2
work=$(mktemp -d)
chmod 755 "$work"  # mosquitto, run as root, reads its files as the user mosquitto
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
failed=0

cli() {  # ARGS...: runs the tool; its output in $out, errors in $err, exit code in $rc
  out=$(wine "$exe" -p COM1 -b 9600 -a 5 "$@" 2>"$work/err"); rc=$?
  err=$(cat "$work/err")
}
check() {  # WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else
    echo "FAIL $what"; echo "  exit $rc"; echo "  out: $out"; echo "  err: $err"; failed=1
  fi
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
eventually() {  # SECONDS COMMAND...: true once COMMAND is, within SECONDS
  local until=$(($(date +%s) + $1)); shift
  until "$@"; do [ "$(date +%s)" -lt "$until" ] || return 1; sleep 0.1; done
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
broker=
start_broker() {  # NAME PORT [CONFIG LINES]: mosquitto with its sessions kept over a restart
  local name=$1 port=$2; shift 2
  mkdir -p "$work/$name"
  chmod 777 "$work/$name"  # its database, written as that user
  printf '%s\n' "listener $port 127.0.0.1" "persistence true" "persistence_location $work/$name/" "$@" \
    >"$work/$name/mosquitto.conf"
  /usr/sbin/mosquitto -c "$work/$name/mosquitto.conf" >>"$work/$name/log" 2>&1 &
  broker=$!
  pids+=("$broker")
  eventually 10 listening "$port" || echo "mosquitto on $port did not start: $(cat "$work/$name/log")" >&2
}
subscribe() {  # PORT FILE [ARGS]: everything under plant/# at QoS 1, a line "TOPIC PAYLOAD" each
  local port=$1 file=$2; shift 2
  mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -v -t 'plant/#' "$@" >"$file" 2>/dev/null &
  pids+=($!)
  sleep 0.5  # no sign of the subscription from the outside: what comes before it is retained anyway
}
# The readings' times, one a line, as they came.
times() { sed -n 's/^plant\/COM1\/5\/readings .*"time":"\([^"]*\)".*/\1/p' "$1"; }
in_order() { [ "$(times "$1")" = "$(times "$1" | sort)" ] && [ -z "$(times "$1" | uniq -d)" ]; }

port=$(free_port)
start_broker plain "$port" "allow_anonymous true"
subscribe "$port" "$work/sub"

# Readings a second apart: each has a time of its own, and they arrive in that order.
cli read --count 3 --every 1 --mqtt "mqtt://127.0.0.1:$port/plant"
check "read --mqtt: exit 0" test "$rc" = 0
check "three readings reach the subscriber, in order" \
  eventually 10 bash -c '[ "$(grep -c "^plant/COM1/5/readings " "$0")" = 3 ]' "$work/sub"
check "... in their order" in_order "$work/sub"
check "the topics name the COM port, info and status retained" \
  bash -c 'grep -q "^plant/COM1/5/info {" "$0" && grep -q "^plant/COM1/5/status online" "$0" && grep -q "^plant/COM1/5/status offline" "$0"' "$work/sub"

# The broker away: the readings wait in the spool under %LOCALAPPDATA%, and go out, oldest
# first, with the next run's once it is back.
kill "$broker"; wait "$broker" 2>/dev/null
cli read --count 3 --every 1 --mqtt "mqtt://127.0.0.1:$port/plant"
check "without the broker: exit 1, told" bash -c '[ "$0" = 1 ] && grep -q "недоступен (" <<<"$1" && grep -q "осталось показаний: 3" <<<"$1"' "$rc" "$err"
spool=$(find "$prefix/drive_c/users" -path '*AppData/Local/varnok/spool/127.0.0.1_*' -name '*.json' | head -1)
check "the spool is in %LOCALAPPDATA%\\varnok\\spool" test -n "$spool"
start_broker plain "$port" "allow_anonymous true"
subscribe "$port" "$work/sub2"
cli read --count 1 --mqtt "mqtt://127.0.0.1:$port/plant"
check "the broker back: exit 0" test "$rc" = 0
check "the three spooled readings and the new one arrive, in order" \
  eventually 10 bash -c '[ "$(grep -c "^plant/COM1/5/readings " "$0")" = 4 ]' "$work/sub2"
check "... in their order" in_order "$work/sub2"
check "the spool is empty again" test -z "$(find "$(dirname "$spool")" -name '*.json')"

# A tool killed in its run: the broker says offline for it by its last will.
: >"$work/sub2"
wine "$exe" -p COM1 -b 9600 -a 5 read --count 0 --every 0.5 --mqtt "mqtt://127.0.0.1:$port/plant" >/dev/null 2>&1 &
tool=$!
eventually 20 grep -qa "^plant/COM1/5/status online" "$work/sub2"
kill -KILL "$tool" 2>/dev/null; wait "$tool" 2>/dev/null
rc=; out=; err=$(tr -d '\0' <"$work/sub2")
check "a killed tool is offline by its last will" eventually 20 grep -qa "^plant/COM1/5/status offline" "$work/sub2"

# TLS: an authority and the broker's certificate for 127.0.0.1 made here; another authority.
(cd "$work" && for ca in ca other; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ca" -keyout $ca.key -out $ca.crt
done && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr &&
  printf 'subjectAltName=IP:127.0.0.1' >san &&
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san -out server.crt &&
  chmod 644 ./*) >/dev/null 2>&1
tls=$(free_port)
start_broker tls "$tls" "allow_anonymous true" "cafile $work/ca.crt" "certfile $work/server.crt" "keyfile $work/server.key"
subscribe "$tls" "$work/sub4" --cafile "$work/ca.crt"
cli read --count 1 --mqtt "mqtts://127.0.0.1:$tls/plant" --cafile "Z:${work//\//\\}\\ca.crt"
check "mqtts:// with --cafile: exit 0" test "$rc" = 0
check "... the reading arrived" eventually 10 bash -c 'grep -q "^plant/COM1/5/readings " "$0"' "$work/sub4"
cli read --count 1 --mqtt "mqtts://127.0.0.1:$tls/plant" --cafile "Z:${work//\//\\}\\other.crt"
check "another authority: refused, the certificate named as not trusted (exit 1)" \
  bash -c '[ "$0" = 1 ] && grep -q "сертификат брокера не заверен доверенным центром" <<<"$1"' "$rc" "$err"

# A password with '/' and '@', as it is in the address: it connects and is never shown.
secret='s/e@cr3t'
mosquitto_passwd -c -b "$work/passwords" plant "$secret" >/dev/null 2>&1
chmod 644 "$work/passwords"
auth=$(free_port)
start_broker auth "$auth" "allow_anonymous false" "password_file $work/passwords"
cli read --count 1 --mqtt "mqtt://plant:$secret@127.0.0.1:$auth/plant"
check "a password with / and @: exit 0" test "$rc" = 0
shown=$out$err
cli read --count 1 --mqtt "mqtt://plant:${secret}x@127.0.0.1:$auth/plant"
check "a wrong one: refused before the line (exit 3)" bash -c '[ "$0" = 3 ] && grep -q "отказал в подключении" <<<"$1"' "$rc" "$err"
check "... and neither password is shown" bash -c '! grep -qF "e@cr3t" <<<"$0"' "$shown$out$err"

exit $failed
