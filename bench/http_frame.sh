#!/usr/bin/env bash
# Figures of the web frame: time from start to listening, resident memory of
# the idle server, wrk on /api/ping with a session cookie at 64 and 256
# connections beside nginx serving a static file of the same size in the same
# run, and a request answered while 64 idle keep-alive connections are held
# open.
# Usage: bench/http_frame.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root=$(pwd)
# shellcheck source=../scripts/lib/db.sh
source scripts/lib/db.sh
work=$(mktemp -d /tmp/kvbench.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  db_stop "$work/db"
  rm -rf "$work"
}
trap cleanup EXIT
db_start "$work/db" tests/fixtures >/dev/null

mkdir -p "$work/share" "$work/app"
cp "$build/devoluciones" "$work/app/"
printf '<?php $host="127.0.0.1"; $port=%s; $user="%s"; $pass="%s"; $db_name="%s";\n' \
  "$KVTEST_MYSQL_PORT" "$KVTEST_MYSQL_USER" "$KVTEST_MYSQL_PASSWORD" "$KVTEST_MYSQL_DATABASE" >"$work/share/mysql.php"
port=$(_db_free_port)

start=$(date +%s%N)
env -i PATH=/usr/bin:/bin KVDEV_NETWORK_ROOT="$work/share" KVDEV_RESOURCE_DIR="$root" \
  KV_DEVOLUCIONES_PORT="$port" "$work/app/devoluciones" 2>"$work/server.log" &
server_pid=$!
until curl -s -o /dev/null "http://127.0.0.1:$port/login"; do sleep 0.005; done
end=$(date +%s%N)
echo "start to listening: $(( (end - start) / 1000000 )) ms"
sleep 1
echo "idle resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$server_pid/status)"

curl -s -c "$work/jar" -o /dev/null -d 'username=operador&password=clave123' "http://127.0.0.1:$port/login"
cookie=$(awk '$6 == "session" {print "session=" $7}' "$work/jar")
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/api/ping")" = 200 ]

# The yardstick: nginx with its packaged defaults (a worker per core) serving
# a file as large as the ping answer, measured the same way in the same run.
ping_bytes=$(curl -s -H "Cookie: $cookie" "http://127.0.0.1:$port/api/ping" | wc -c)
mkdir -p "$work/nginx/www"
head -c "$ping_bytes" /dev/zero | tr '\0' x >"$work/nginx/www/ping.json"
nginx_port=$(_db_free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$nginx_port; root $work/nginx/www; }
}
CONF
if command -v nginx >/dev/null; then
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null &
  nginx_pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$nginx_port/ping.json"; do sleep 0.01; done
fi

for c in 64 256; do
  echo "--- wrk -t4 -c$c -d10s --latency /api/ping ($ping_bytes bytes)"
  wrk -t4 -c"$c" -d10s --latency -H "Cookie: $cookie" "http://127.0.0.1:$port/api/ping" |
    grep -E 'Requests/sec|99%|50%|Non-2xx|Socket errors|requests in'
  echo "resident memory after it: $(awk '/VmRSS/ {print $2, $3}' /proc/$server_pid/status)"
  if [ -n "$nginx_pid" ]; then
    echo "--- nginx: wrk -t4 -c$c -d10s --latency /ping.json ($ping_bytes bytes)"
    wrk -t4 -c"$c" -d10s --latency "http://127.0.0.1:$nginx_port/ping.json" |
      grep -E 'Requests/sec|99%|50%|Non-2xx|Socket errors|requests in'
  fi
done
[ -n "$nginx_pid" ] && kill "$nginx_pid" && nginx_pid=""

echo "--- a new request while 64 idle keep-alive connections are held"
python3 - "$port" "$cookie" <<'PY'
import socket, sys, time
port, cookie = int(sys.argv[1]), sys.argv[2]
req = f"GET /api/ping HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\n\r\n".encode()
idle = []
for _ in range(64):
    s = socket.create_connection(("127.0.0.1", port)); s.sendall(req); s.recv(4096); idle.append(s)
t = time.perf_counter()
s = socket.create_connection(("127.0.0.1", port)); s.sendall(req); data = s.recv(4096)
print(f"answered {data.split(b' ')[1].decode()} in {(time.perf_counter() - t) * 1000:.1f} ms")
PY
