/*
 * Implements the MySQL and PostgreSQL connection types over the MySQL C client and libpq. Each
 * type keeps its native handle in a private Impl whose destructor closes it, so a constructor that
 * throws after the handle exists still releases it. MySQL queries use a prepared statement.
 * Parameters are bound from JSON into typed buffers, the result is stored on the client, and each
 * column is fetched into a buffer chosen from its field type before being turned into one JSON
 * object per row. PostgreSQL queries send every parameter as text through PQexecParams and map
 * each result column by its type OID. Client failures are raised as DbError.
 */
#include "db/db.h"

#include <libpq-fe.h>
#include <mysql.h>

#include <cstring>

#include "common/text.h"

namespace kv::db {

// ---------------------------------------------------------------- MySQL ---

struct Mysql::Impl {
  // Null only when mysql_init failed; the destructor then skips mysql_close.
  MYSQL* conn = nullptr;
  ~Impl() {
    if (conn) mysql_close(conn);
  }
  // Turns the connection's last client error into DbError; used for every failure not tied to a
  // statement handle.
  [[noreturn]] void fail() const { throw DbError(mysql_error(conn)); }
};

namespace {

// Closes the prepared statement on every way out of query, including the throws from stmt_fail.
struct StmtGuard {
  MYSQL_STMT* stmt;
  ~StmtGuard() {
    if (stmt) mysql_stmt_close(stmt);
  }
};

// Column types fetched into a 64-bit integer buffer. YEAR is among them, so a YEAR column comes
// back as a number, not text.
bool is_integer_type(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

// FLOAT and DOUBLE are fetched as double; DECIMAL is not in this set and falls through to text.
bool is_float_type(enum_field_types t) { return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE; }

}  // namespace

Mysql::Mysql(const MysqlOptions& o) : impl_(std::make_unique<Impl>()) {
  impl_->conn = mysql_init(nullptr);
  if (!impl_->conn) throw DbError("mysql_init failed");
  MYSQL* c = impl_->conn;
  // A zero timeout leaves the option unset, so the client's own default applies.
  if (o.connect_timeout) mysql_optionsv(c, MYSQL_OPT_CONNECT_TIMEOUT, &o.connect_timeout);
  if (o.read_timeout) mysql_optionsv(c, MYSQL_OPT_READ_TIMEOUT, &o.read_timeout);
  if (o.write_timeout) mysql_optionsv(c, MYSQL_OPT_WRITE_TIMEOUT, &o.write_timeout);
  if (!o.init_command.empty()) mysql_optionsv(c, MYSQL_INIT_COMMAND, o.init_command.c_str());
  // Always set, so text travels as utf8mb4 whatever the server's default charset is.
  mysql_optionsv(c, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Never read option files: a developer's ~/.my.cnf must not decide a result.
  if (!mysql_real_connect(c, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(),
                          static_cast<unsigned>(o.port), nullptr, 0)) {
    // The throw destroys impl_, so Impl's destructor closes the handle mysql_init made.
    impl_->fail();
  }
  // The handshake tells the session's autocommit mode; a statement is sent
  // only when it differs from the one asked for.
  const bool session_autocommit = (c->server_status & SERVER_STATUS_AUTOCOMMIT) != 0;
  // Example: the handshake reports autocommit on and the options ask for off, so
  // mysql_autocommit(c, 0) is sent; when both agree nothing is sent.
  if (session_autocommit != o.autocommit && mysql_autocommit(c, o.autocommit ? 1 : 0) != 0) impl_->fail();
}

Mysql::~Mysql() = default;

void Mysql::execute(std::string_view sql) {
  MYSQL* c = impl_->conn;
  // The text may hold several statements; the loop below drains every result set, freeing those
  // with rows, so the connection is ready for the next command.
  if (mysql_real_query(c, sql.data(), sql.size()) != 0) impl_->fail();
  do {
    // A null result with errno 0 is a statement without rows, such as an UPDATE; a null with an
    // error set means the result could not be read.
    if (MYSQL_RES* res = mysql_store_result(c)) mysql_free_result(res);
    else if (mysql_errno(c)) impl_->fail();
  } while (mysql_next_result(c) == 0);
}

Rows Mysql::query(std::string_view sql, const Params& params) {
  MYSQL* c = impl_->conn;
  StmtGuard guard{mysql_stmt_init(c)};
  MYSQL_STMT* stmt = guard.stmt;
  if (!stmt) impl_->fail();
  // Statement errors are read from the statement handle, not the connection, so they need their
  // own thrower.
  auto stmt_fail = [&]() { throw DbError(mysql_stmt_error(stmt)); };
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) stmt_fail();
  // Checked before binding, because mysql_stmt_bind_param reads as many MYSQL_BIND entries as the
  // statement has placeholders.
  if (mysql_stmt_param_count(stmt) != params.size()) {
    throw DbError("statement expects " + std::to_string(mysql_stmt_param_count(stmt)) +
                  " parameters, got " + std::to_string(params.size()));
  }

  // Parameters: storage lives until execute returns.
  std::vector<MYSQL_BIND> in(params.size());
  // One slot per parameter in each storage vector. The bind structs point into these, so none may
  // be resized before execute returns.
  std::vector<long long> ints(params.size());
  std::vector<double> doubles(params.size());
  std::vector<std::string> texts(params.size());
  std::vector<unsigned long> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    // Zeroing leaves is_null, length and is_unsigned unset for the kinds that do not fill them.
    std::memset(&in[i], 0, sizeof(MYSQL_BIND));
    const Json& p = params[i];
    if (p.is_null()) {
      in[i].buffer_type = MYSQL_TYPE_NULL;
    } else if (p.is_number_integer() || p.is_boolean()) {
      // Booleans are sent as 1 or 0 through the integer slot.
      ints[i] = p.is_boolean() ? (p.get<bool>() ? 1 : 0) : p.get<long long>();
      in[i].buffer_type = MYSQL_TYPE_LONGLONG;
      in[i].buffer = &ints[i];
      // Unsigned JSON integers keep the flag, so the server reads the 64 bits as unsigned.
      in[i].is_unsigned = p.is_number_unsigned();
    } else if (p.is_number_float()) {
      doubles[i] = p.get<double>();
      in[i].buffer_type = MYSQL_TYPE_DOUBLE;
      in[i].buffer = &doubles[i];
    } else {
      // Strings go as their own text; any other JSON value, such as an array or object, is sent as
      // its JSON serialisation.
      texts[i] = p.is_string() ? p.get<std::string>() : p.dump();
      lengths[i] = texts[i].size();
      in[i].buffer_type = MYSQL_TYPE_STRING;
      in[i].buffer = texts[i].data();
      in[i].buffer_length = texts[i].size();
      in[i].length = &lengths[i];
    }
  }
  // Skipped without parameters: a statement with no placeholders needs no bind.
  if (!params.empty() && mysql_stmt_bind_param(stmt, in.data()) != 0) stmt_fail();

  const my_bool update_max = 1;
  // Makes mysql_stmt_store_result compute each column's max_length, which sizes the text buffers
  // below; it must be set before execute.
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_execute(stmt) != 0) stmt_fail();

  Rows rows;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  // No metadata means the statement returns no rows, such as an INSERT. The result is then empty
  // unless the statement handle reports an error.
  if (!meta) {
    if (mysql_stmt_errno(stmt)) stmt_fail();
    return rows;
  }
  struct MetaGuard {
    MYSQL_RES* res;
    ~MetaGuard() { mysql_free_result(res); }
  } meta_guard{meta};
  // Buffers the whole result on the client, which also fills max_length for every field.
  if (mysql_stmt_store_result(stmt) != 0) stmt_fail();

  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<MYSQL_BIND> out(n);
  std::vector<long long> out_ints(n);
  std::vector<double> out_doubles(n);
  std::vector<std::vector<char>> out_texts(n);
  std::vector<unsigned long> out_lengths(n);
  // Flags the client writes for each column on every fetch: whether the value is null, and whether
  // it was truncated.
  std::vector<my_bool> out_null(n), out_error(n);
  for (unsigned i = 0; i < n; ++i) {
    std::memset(&out[i], 0, sizeof(MYSQL_BIND));
    out[i].is_null = &out_null[i];
    out[i].length = &out_lengths[i];
    out[i].error = &out_error[i];
    if (is_integer_type(fields[i].type)) {
      out[i].buffer_type = MYSQL_TYPE_LONGLONG;
      out[i].buffer = &out_ints[i];
      // Unsigned columns keep the flag, so the conversion below reads the 64 bits as unsigned.
      out[i].is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    } else if (is_float_type(fields[i].type)) {
      out[i].buffer_type = MYSQL_TYPE_DOUBLE;
      out[i].buffer = &out_doubles[i];
    } else {
      // Sized max_length, at least 64, plus one byte. Example: a column whose longest value is 10
      // bytes gets 65 bytes; one of 300 bytes gets 301.
      out_texts[i].resize(std::max<unsigned long>(fields[i].max_length, 64) + 1);
      out[i].buffer_type = MYSQL_TYPE_STRING;
      out[i].buffer = out_texts[i].data();
      out[i].buffer_length = out_texts[i].size();
    }
  }
  // A result with no columns binds nothing.
  if (n && mysql_stmt_bind_result(stmt, out.data()) != 0) stmt_fail();

  while (true) {
    const int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    // Only the error code stops the loop. MYSQL_DATA_TRUNCATED falls through, and any truncated
    // text column is fetched again below.
    if (rc == 1) stmt_fail();
    Row row = Json::object();
    for (unsigned i = 0; i < n; ++i) {
      const std::string name(fields[i].name, fields[i].name_length);
      if (out_null[i]) {
        row[name] = nullptr;
      } else if (out[i].buffer_type == MYSQL_TYPE_LONGLONG) {
        // Example: a BIGINT UNSIGNED of 2^64-1 sits as -1 in the signed slot and is cast back to
        // 18446744073709551615.
        if (out[i].is_unsigned) row[name] = static_cast<unsigned long long>(out_ints[i]);
        else row[name] = out_ints[i];
      } else if (out[i].buffer_type == MYSQL_TYPE_DOUBLE) {
        row[name] = out_doubles[i];
      } else {
        std::string value;
        // out_lengths holds the value's full length even when the buffer was too small for it.
        if (out_lengths[i] > out_texts[i].size()) {
          // Longer than the buffer: fetch this column again, whole.
          std::vector<char> big(out_lengths[i]);
          MYSQL_BIND again;
          std::memset(&again, 0, sizeof again);
          again.buffer_type = MYSQL_TYPE_STRING;
          again.buffer = big.data();
          again.buffer_length = big.size();
          // Refetches column i of the current row, from offset 0, into a buffer of its full
          // length.
          if (mysql_stmt_fetch_column(stmt, &again, i, 0) != 0) stmt_fail();
          value.assign(big.data(), big.size());
        } else {
          value.assign(out_texts[i].data(), out_lengths[i]);
        }
        // Every text value, binary ones included, goes through replace_invalid_utf8 before it
        // becomes a JSON string.
        row[name] = replace_invalid_utf8(value);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Example: a`b becomes `a``b`; an empty name gives just a pair of backticks.
std::string mysql_quote_identifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

// ----------------------------------------------------------- PostgreSQL ---

struct Postgres::Impl {
  // Null only when PQconnectdbParams returned null; a handle in a failed state is still kept and
  // finished by the destructor.
  PGconn* conn = nullptr;
  ~Impl() {
    if (conn) PQfinish(conn);
  }
};

namespace {

// A null message becomes empty text before trimming, so DbError always gets a string.
std::string pg_message(const char* text) { return trim_ascii(text ? text : ""); }

// Clears the result on every way out of query, including the throws.
struct ResultGuard {
  PGresult* res;
  ~ResultGuard() {
    if (res) PQclear(res);
  }
};

}  // namespace

Postgres::Postgres(const PgOptions& o) : impl_(std::make_unique<Impl>()) {
  // Numbers become text because libpq takes every connection value as a C string; these locals
  // must outlive the connect call below.
  const std::string port = std::to_string(o.port);
  const std::string timeout = std::to_string(o.connect_timeout);
  // Keys and values are parallel arrays; client_encoding is fixed to UTF8.
  std::vector<const char*> keys = {"host", "port", "user", "password", "dbname", "client_encoding"};
  std::vector<const char*> values = {o.host.c_str(), port.c_str(), o.user.c_str(), o.password.c_str(),
                                     o.database.c_str(), "UTF8"};
  // A zero or negative timeout adds no key, so no connect limit is passed.
  if (o.connect_timeout > 0) {
    keys.push_back("connect_timeout");
    values.push_back(timeout.c_str());
  }
  if (!o.options.empty()) {
    keys.push_back("options");
    values.push_back(o.options.c_str());
  }
  // libpq reads both arrays up to the first null key.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 makes dbname a plain name, not a connection string to expand.
  impl_->conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!impl_->conn) throw DbError("out of memory");
  // A failed connection still yields a handle, which Impl's destructor finishes after this throw.
  if (PQstatus(impl_->conn) != CONNECTION_OK) throw DbError(pg_message(PQerrorMessage(impl_->conn)));
}

Postgres::~Postgres() = default;

Rows Postgres::query(std::string_view sql, const Params& params) {
  // texts must stay alive until PQexecParams returns, because values points into it.
  std::vector<std::string> texts(params.size());
  std::vector<const char*> values(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Json& p = params[i];
    if (p.is_null()) {
      // A null pointer in the values array sends SQL NULL.
      values[i] = nullptr;
      continue;
    }
    // Booleans become true or false, which the server reads as boolean text; other values use
    // value_text.
    texts[i] = p.is_boolean() ? (p.get<bool>() ? "true" : "false") : value_text(p);
    values[i] = texts[i].c_str();
  }
  const std::string statement(sql);
  // Null types let the server infer each parameter's type; the final 0 asks for results in text
  // format.
  ResultGuard guard{PQexecParams(impl_->conn, statement.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0)};
  PGresult* res = guard.res;
  if (!res) throw DbError(pg_message(PQerrorMessage(impl_->conn)));
  const ExecStatusType status = PQresultStatus(res);
  // Row-returning and command results both count as success; any other status throws with the
  // server's message.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw DbError(pg_message(PQresultErrorMessage(res)));
  }
  Rows rows;
  const int nrows = PQntuples(res);
  const int ncols = PQnfields(res);
  rows.reserve(static_cast<size_t>(nrows));
  for (int r = 0; r < nrows; ++r) {
    Row row = Json::object();
    for (int c = 0; c < ncols; ++c) {
      const std::string name = PQfname(res, c);
      if (PQgetisnull(res, r, c)) {
        row[name] = nullptr;
        continue;
      }
      const char* text = PQgetvalue(res, r, c);
      // Columns are told apart by type OID. Any type not listed, numeric and dates included, stays
      // as text.
      switch (PQftype(res, c)) {
        case 20:  // int8
        case 21:  // int2
        case 23:  // int4
        case 26:  // oid
          row[name] = std::stoll(text);
          break;
        case 700:  // float4
        case 701:  // float8
          // Float text that parse_double rejects becomes 0.0.
          row[name] = parse_double(text).value_or(0.0);
          break;
        case 16:  // bool
          // In text format the server writes booleans as t or f.
          row[name] = text[0] == 't';
          break;
        default:
          row[name] = std::string(text);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs the text through query and drops its rows, so failures still throw DbError.
void Postgres::execute(std::string_view sql) { query(sql); }

std::string Postgres::quote_identifier(std::string_view name) {
  // The client allocates the quoted copy. It is copied into a std::string and then released with
  // PQfreemem.
  char* quoted = PQescapeIdentifier(impl_->conn, name.data(), name.size());
  if (!quoted) throw DbError(pg_message(PQerrorMessage(impl_->conn)));
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

}  // namespace kv::db
