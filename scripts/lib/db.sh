# Throw-away MariaDB and PostgreSQL servers on loopback, for the tests and the
# demo. Source this file, then call db_start <folder> <fixture-folder>; it
# exports the KVTEST_* variables and db_stop stops both servers again.
# shellcheck shell=bash

PG_BIN=${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}

_db_free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

db_start() {
  local base=$1 fixtures=$2
  mkdir -p "$base"
  export KVTEST_DB_BASE=$base
  export KVTEST_MYSQL_HOST=127.0.0.1 KVTEST_MYSQL_PORT=${KVTEST_MYSQL_PORT:-$(_db_free_port)}
  export KVTEST_MYSQL_USER=kv KVTEST_MYSQL_PASSWORD=kvpass KVTEST_MYSQL_DATABASE=cds_servicio
  export KVTEST_PG_HOST=127.0.0.1 KVTEST_PG_PORT=${KVTEST_PG_PORT:-$(_db_free_port)}
  export KVTEST_PG_USER=kv KVTEST_PG_PASSWORD=kvpass KVTEST_PG_DATABASE=logistica

  # MariaDB: root reaches it through the socket only; the application user
  # logs in over TCP with a password, as the share describes it.
  local my=$base/mysql
  mkdir -p "$my/data"
  mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$my/data" \
    --auth-root-authentication-method=socket >"$my/install.log" 2>&1 || {
      cat "$my/install.log"; return 1; }
  mariadbd --no-defaults --user="$(id -un)" --datadir="$my/data" \
    --socket="$my/sock" --port="$KVTEST_MYSQL_PORT" --bind-address=127.0.0.1 \
    --pid-file="$my/pid" --log-error="$my/error.log" \
    --skip-log-bin --innodb-buffer-pool-size=32M --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci >/dev/null 2>&1 &
  echo $! >"$my/mariadbd.pid"

  # PostgreSQL refuses to run as root: hand the folder to its own user.
  local pg=$base/pg
  mkdir -p "$pg"
  local as_pg=()
  if [ "$(id -u)" = 0 ]; then
    chown -R postgres:postgres "$pg"
    # The server's user must be able to reach its folder through every parent.
    local up=$base
    while [ "$up" != / ]; do chmod o+x "$up" 2>/dev/null || true; up=$(dirname "$up"); done
    as_pg=(runuser -u postgres --)
  fi
  "${as_pg[@]}" "$PG_BIN/initdb" -D "$pg/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >"$pg/initdb.log" 2>&1 \
    || { cat "$pg/initdb.log"; return 1; }
  "${as_pg[@]}" "$PG_BIN/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w \
    -o "-p $KVTEST_PG_PORT -k $pg -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null \
    || { cat "$pg/server.log"; return 1; }

  local i
  for i in $(seq 1 100); do
    mariadb --no-defaults --socket="$my/sock" -uroot -e 'SELECT 1' >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb --no-defaults --socket="$my/sock" -uroot <<SQL || return 1
CREATE DATABASE IF NOT EXISTS $KVTEST_MYSQL_DATABASE CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS '$KVTEST_MYSQL_USER'@'%' IDENTIFIED BY '$KVTEST_MYSQL_PASSWORD';
CREATE USER IF NOT EXISTS '$KVTEST_MYSQL_USER'@'localhost' IDENTIFIED BY '$KVTEST_MYSQL_PASSWORD';
GRANT ALL ON $KVTEST_MYSQL_DATABASE.* TO '$KVTEST_MYSQL_USER'@'%';
GRANT ALL ON $KVTEST_MYSQL_DATABASE.* TO '$KVTEST_MYSQL_USER'@'localhost';
SQL
  local f
  for f in "$fixtures"/mysql/*.sql; do
    [ -e "$f" ] || continue
    mariadb --no-defaults --socket="$my/sock" -uroot --default-character-set=utf8mb4 \
      "$KVTEST_MYSQL_DATABASE" <"$f" || { echo "db: failed loading $f"; return 1; }
  done

  "${as_pg[@]}" psql -q -h "$pg" -p "$KVTEST_PG_PORT" -U postgres -d postgres -v ON_ERROR_STOP=1 <<SQL >/dev/null || return 1
CREATE ROLE $KVTEST_PG_USER LOGIN PASSWORD '$KVTEST_PG_PASSWORD';
CREATE DATABASE $KVTEST_PG_DATABASE OWNER $KVTEST_PG_USER ENCODING 'UTF8';
SQL
  for f in "$fixtures"/postgres/*.sql; do
    [ -e "$f" ] || continue
    "${as_pg[@]}" psql -q -h "$pg" -p "$KVTEST_PG_PORT" -U "$KVTEST_PG_USER" -d "$KVTEST_PG_DATABASE" \
      -v ON_ERROR_STOP=1 <"$f" >/dev/null || { echo "db: failed loading $f"; return 1; }
  done
  # The socket directory of the test server is handy for fixture changes.
  export KVTEST_MYSQL_SOCKET=$my/sock KVTEST_PG_SOCKET_DIR=$pg
}

db_stop() {
  local base=${1:-$KVTEST_DB_BASE}
  [ -n "$base" ] || return 0
  if [ -f "$base/mysql/mariadbd.pid" ]; then
    kill "$(cat "$base/mysql/mariadbd.pid")" 2>/dev/null || true
  fi
  if [ -d "$base/pg/data" ]; then
    if [ "$(id -u)" = 0 ]; then
      runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$base/pg/data" -m immediate stop >/dev/null 2>&1 || true
    else
      "$PG_BIN/pg_ctl" -D "$base/pg/data" -m immediate stop >/dev/null 2>&1 || true
    fi
  fi
  # Wait for MariaDB to finish, then make sure: a server left behind would
  # keep its port and its deleted folder.
  local i pid
  if [ -f "$base/mysql/mariadbd.pid" ]; then
    pid=$(cat "$base/mysql/mariadbd.pid")
    for i in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
}

# Writes the variables of a running pair to a file that can be sourced later.
db_env_file() {
  env | grep '^KVTEST_' | sed 's/^/export /' >"$1"
}
