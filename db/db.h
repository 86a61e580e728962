// The database access layer: one MySQL (MariaDB Connector/C) and one
// PostgreSQL (libpq) connection type. Values always travel as bound
// parameters; the only identifiers put into SQL text are our own fixed names
// and names read from the information schema, quoted by the helpers here.
// A connection serves one look-up and closes when it goes out of scope.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kv::db {

using Row = Json;               // an object: column name -> typed value
using Rows = std::vector<Row>;
using Params = std::vector<Json>;  // texts, numbers, null

// Every client failure (connect, time-out, statement), with the client's own
// message as what().
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MysqlOptions {
  std::string host;
  int port = 3306;
  std::string user;
  std::string password;
  std::string database;
  unsigned connect_timeout = 0;  // seconds; 0 = the client's default
  unsigned read_timeout = 0;
  unsigned write_timeout = 0;
  bool autocommit = true;
  std::string init_command;      // sent by the client right after connecting
};

// A MySQL session. Rows come back as objects keyed by column name in the
// server's column order: whole numbers as numbers, floating columns as
// numbers, DECIMAL, dates and times as text, NULL as null, binary as text.
class Mysql {
 public:
  explicit Mysql(const MysqlOptions& options);  // throws DbError
  ~Mysql();
  Mysql(const Mysql&) = delete;
  Mysql& operator=(const Mysql&) = delete;

  // A statement without parameters whose rows (if any) are discarded.
  void execute(std::string_view sql);

  // A prepared statement with `?` placeholders bound to `params` in order
  // (also the count of a LIMIT).
  Rows query(std::string_view sql, const Params& params = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `name` between backticks with inner backticks doubled.
std::string mysql_quote_identifier(std::string_view name);

struct PgOptions {
  std::string host;
  int port = 5432;
  std::string user;
  std::string password;
  std::string database;
  int connect_timeout = 0;  // seconds; 0 = none
  std::string options;      // libpq "options" (e.g. "-c default_transaction_read_only=on")
};

// A PostgreSQL session. Parameters are sent untyped as text (null as NULL,
// numbers in decimal), so the server reads each as the type its column needs.
// Rows are keyed by the result's column names: integers, floats and booleans
// typed, everything else (numeric, dates, text) as text.
class Postgres {
 public:
  explicit Postgres(const PgOptions& options);  // throws DbError
  ~Postgres();
  Postgres(const Postgres&) = delete;
  Postgres& operator=(const Postgres&) = delete;

  Rows query(std::string_view sql, const Params& params = {});
  void execute(std::string_view sql);

  // The client's identifier quoting ("Ordens" -> "\"Ordens\"").
  std::string quote_identifier(std::string_view name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::db
