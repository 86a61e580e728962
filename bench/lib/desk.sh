# A desk for the load scripts: the server copied into a temporary folder with
# its own share (pointing at a throw-away database pair), drive Z: folder and a
# quiet browser opener, started on a free port, and a logged-in session.
# Source from the repository's root: desk_begin, then whatever the script puts
# on the desk, then desk_open.
# shellcheck shell=bash

# shellcheck source=../../scripts/lib/db.sh
source scripts/lib/db.sh

# desk_begin TAG BUILD: a fresh work folder (sets `work`) with its own
# database pair and the server's copy laid out in it (sets `app`, `root` and
# `build`); all of it gone when the script ends, with the server it starts and
# whatever the script's own `desk_on_end` function stops.
desk_begin() {
  local tag=$1
  build=$2
  root=$(pwd)
  [ -x "$build/devoluciones" ] || { echo "$tag: no $build/devoluciones; build first" >&2; exit 2; }
  # Ports of a developer's own database pair must not leak into the new pair.
  unset KVTEST_MYSQL_PORT KVTEST_PG_PORT
  work=$(mktemp -d "/tmp/kv$tag.XXXXXX")
  server_pid=""
  trap _desk_end EXIT
  db_start "$work/db" tests/fixtures >/dev/null
  desk_lay_out "$work" "$build"
}

_desk_end() {
  if declare -F desk_on_end >/dev/null; then desk_on_end; fi
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
  db_stop "$work/db"
  rm -rf "$work"
}

# desk_open [NAME=VALUE...]: starts the laid-out server (with these extra
# variables) and logs the demo operator in; sets `port`, `server_pid` and
# `cookie`.
desk_open() {
  desk_start "$work" "$root" "$@"
  desk_login "$work"
}

# desk_lay_out WORK BUILD: the folders and the server's copy; sets `app`.
desk_lay_out() {
  local work=$1 build=$2
  app=$work/app
  mkdir -p "$app" "$work/share" "$work/z/POSTVENTA/Devoluciones/reportes" "$work/bin"
  cp "$build/devoluciones" "$app/"
  printf '<?php $host="127.0.0.1"; $port=%s; $user="%s"; $pass="%s"; $db_name="%s";\n' \
    "$KVTEST_MYSQL_PORT" "$KVTEST_MYSQL_USER" "$KVTEST_MYSQL_PASSWORD" "$KVTEST_MYSQL_DATABASE" >"$work/share/mysql.php"
  printf "<?php \$hostpgl='127.0.0.1'; \$port=%s; \$userpgl='%s'; \$passpgl='%s'; \$db='%s';\n" \
    "$KVTEST_PG_PORT" "$KVTEST_PG_USER" "$KVTEST_PG_PASSWORD" "$KVTEST_PG_DATABASE" >"$work/share/postgresql.php"
  # The server opens a browser a second after start: a stand-in keeps it quiet.
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
  chmod +x "$work/bin/xdg-open"
}

# desk_start WORK ROOT [NAME=VALUE...]: starts the laid-out server with a
# clean environment (plus the given variables) and waits until it answers;
# sets `port` and `server_pid`.
desk_start() {
  local work=$1 root=$2
  shift 2
  port=$(_db_free_port)
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" LANG=C.UTF-8 \
    KVDEV_NETWORK_ROOT="$work/share" KVDEV_DRIVE_Z="$work/z" KVDEV_RESOURCE_DIR="$root" \
    KV_DEVOLUCIONES_PORT="$port" "$@" \
    "$work/app/devoluciones" >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/login" && return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; return 1; }
    sleep 0.05
  done
}

# desk_login WORK: logs the demo operator in; sets `cookie`.
desk_login() {
  local work=$1
  curl -s -c "$work/jar" -o /dev/null -d 'username=operador&password=clave123' "http://127.0.0.1:$port/login"
  cookie=$(awk '$6 == "session" {print "session=" $7}' "$work/jar")
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/api/ping")" = 200 ] ||
    { echo "the login failed" >&2; return 1; }
}
