#!/usr/bin/env bash
# The attack sequence in one go (bench/attack.py): clients without a session
# (large and chunked login and static bodies, a 19 MiB login form, 256 MiB of
# chunk extension, 2,000 login forms of 256 KiB, 200 login forms held one byte
# short, 3,000 unfinished header blocks of 60 KiB), then one logged-in client
# (four 19 MiB bodies, 8 and 32 lists of 6 MiB at once), while a logged-in
# operator pings and saves once a second. Prints each step's answers, peak
# resident memory and slowest operator answer, and the resident memory
# before, at the peaks and a minute after.
#
# Usage: bench/attack.sh [build-folder]     (default: build)
#   KV_ATTACK_AFTER=60   seconds to wait before the last reading
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
[ -x "$build/devoluciones" ] || { echo "attack: no $build/devoluciones; build first" >&2; exit 2; }

# shellcheck source=../scripts/lib/db.sh
source scripts/lib/db.sh
unset KVTEST_MYSQL_PORT KVTEST_PG_PORT
work=$(mktemp -d /tmp/kvattack.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
  db_stop "$work/db"
  rm -rf "$work"
}
trap cleanup EXIT
db_start "$work/db" tests/fixtures >/dev/null

app=$work/app
mkdir -p "$app" "$work/share" "$work/z/POSTVENTA/Devoluciones/reportes" "$work/bin"
cp "$build/devoluciones" "$app/"
printf '<?php $host="127.0.0.1"; $port=%s; $user="%s"; $pass="%s"; $db_name="%s";\n' \
  "$KVTEST_MYSQL_PORT" "$KVTEST_MYSQL_USER" "$KVTEST_MYSQL_PASSWORD" "$KVTEST_MYSQL_DATABASE" >"$work/share/mysql.php"
printf "<?php \$hostpgl='127.0.0.1'; \$port=%s; \$userpgl='%s'; \$passpgl='%s'; \$db='%s';\n" \
  "$KVTEST_PG_PORT" "$KVTEST_PG_USER" "$KVTEST_PG_PASSWORD" "$KVTEST_PG_DATABASE" >"$work/share/postgresql.php"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

port=$(_db_free_port)
env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" LANG=C.UTF-8 \
  KVDEV_NETWORK_ROOT="$work/share" KVDEV_DRIVE_Z="$work/z" KVDEV_RESOURCE_DIR="$root" \
  KV_DEVOLUCIONES_PORT="$port" "$app/devoluciones" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  curl -s -o /dev/null "http://127.0.0.1:$port/login" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.05
done
curl -s -c "$work/jar" -o /dev/null -d 'username=operador&password=clave123' "http://127.0.0.1:$port/login"
cookie=$(awk '$6 == "session" {print "session=" $7}' "$work/jar")
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/api/ping")" = 200 ] ||
  { echo "attack: the login failed" >&2; exit 1; }

python3 bench/attack.py "$port" "$server_pid" "$cookie" --after "${KV_ATTACK_AFTER:-60}"
echo "--- the server's warnings"
grep -v '^INFO:http:' "$work/server.log" | sort | uniq -c | sort -rn | head -10

kill -TERM "$server_pid"
for _ in $(seq 1 150); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then echo "attack: the server did not stop on SIGTERM"; exit 1; fi
status=0
wait "$server_pid" || status=$?
server_pid=""
echo "attack: the server stopped on SIGTERM with status $status"
[ "$status" = 0 ]
