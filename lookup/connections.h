// The connection forms of the company databases, built from the runtime
// settings. The database layer itself takes its options as arguments.
#pragma once

#include <memory>

#include "db/db.h"

namespace kv::db {

// The three connection forms of the sales database, from RuntimeSettings.
//  - product: 8 s connect, 10 s read and write, autocommit on; callers send
//    "SET SESSION TRANSACTION READ ONLY" first (see open_mysql_product).
//  - lookup: 8 s connect, 10 s read, no write time-out, autocommit off, the
//    read-only command as the connection's initial command.
MysqlOptions mysql_product_options();
MysqlOptions mysql_lookup_options();

// Connects with the product form and sends the read-only statement.
std::unique_ptr<Mysql> open_mysql_product();
// Connects with the lookup form.
std::unique_ptr<Mysql> open_mysql_lookup();

// The PostgreSQL look-up form: 8 s connect time-out, read-only default
// transactions. The caller sends BEGIN itself (no autocommit) and ROLLBACK
// after a failed statement before going on.
PgOptions pg_lookup_options();
// The plain form of the logistics searches: no time-out, no options.
PgOptions pg_plain_options();

}  // namespace kv::db
