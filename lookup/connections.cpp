/*
 * Builds the connection options for the MySQL sales database and the PostgreSQL database from the
 * runtime settings, and opens MySQL connections. Shared fields come from base_mysql_options and
 * pg_plain_options, and each form adds its own time-outs. Read-only is set in three ways: the
 * product connection sends the SET statement after connecting, the lookup form passes it as the
 * initial command, and the PostgreSQL form sets a default through the connection options.
 */
#include "lookup/connections.h"

#include "config/settings.h"

namespace kv::db {

namespace {

MysqlOptions base_mysql_options() {
  const RuntimeSettings& s = settings();
  MysqlOptions o;
  o.host = s.mysql_host;
  o.port = s.mysql_port;
  o.user = s.mysql_user;
  o.password = s.mysql_password;
  o.database = s.mysql_database;
  return o;
}

}  // namespace

MysqlOptions mysql_product_options() {
  MysqlOptions o = base_mysql_options();
  o.connect_timeout = 8;
  o.read_timeout = 10;
  o.write_timeout = 10;
  o.autocommit = true;
  return o;
}

MysqlOptions mysql_lookup_options() {
  MysqlOptions o = base_mysql_options();
  o.connect_timeout = 8;
  o.read_timeout = 10;
  // The header describes this form as having no write time-out.
  o.write_timeout = 0;
  o.autocommit = false;
  o.init_command = "SET SESSION TRANSACTION READ ONLY";
  return o;
}

std::unique_ptr<Mysql> open_mysql_product() {
  auto conn = std::make_unique<Mysql>(mysql_product_options());
  conn->execute("SET SESSION TRANSACTION READ ONLY");
  return conn;
}

std::unique_ptr<Mysql> open_mysql_lookup() { return std::make_unique<Mysql>(mysql_lookup_options()); }

PgOptions pg_plain_options() {
  const RuntimeSettings& s = settings();
  PgOptions o;
  o.host = s.pg_host;
  o.port = s.pg_port;
  o.user = s.pg_user;
  o.password = s.pg_password;
  o.database = s.pg_database;
  return o;
}

PgOptions pg_lookup_options() {
  PgOptions o = pg_plain_options();
  o.connect_timeout = 8;
  // The libpq -c option sets default_transaction_read_only for the session, so every transaction
  // on it starts read-only.
  o.options = "-c default_transaction_read_only=on";
  return o;
}

}  // namespace kv::db
