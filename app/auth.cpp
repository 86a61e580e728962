/*
 * Checks a staff login against the staff table in MySQL, using connection values read from the
 * share settings. authenticate_employee builds the connection options from the share and runs one
 * read-only lookup inside a scoped connection. It then checks the stored password against the
 * given one through constant_time_equals, which hashes both with SHA-256 before comparing them.
 * The matching row comes back without its password column.
 */
#include "app/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "common/text.h"
#include "db/db.h"

namespace kv {

bool constant_time_equals(const std::string& a, const std::string& b) {
  // Compare digests, so neither the position of the first difference nor the
  // length of the stored password shows in the time taken.
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr);
  EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr);
  // Both digests have the same length, so CRYPTO_memcmp always scans the same number of bytes,
  // whatever the inputs hold.
  const bool same_digest = la == lb && CRYPTO_memcmp(da, db, la) == 0;
  return same_digest && a.size() == b.size();
}

std::optional<Json> authenticate_employee(const ShareSettings& share, const std::string& username,
                                          const std::string& password) {
  // A key that is missing or holds an empty text throws, so an incomplete share never reaches the
  // connection.
  auto required = [&](const char* name) {
    auto it = share.find(name);
    if (it == share.end() || it->second.empty()) {
      throw std::runtime_error(std::string("Falta ") + name + " en la configuracion de red");
    }
    return it->second;
  };
  db::MysqlOptions options;
  options.host = required("MYSQL_HOST");
  options.user = required("MYSQL_USER");
  options.password = required("MYSQL_PASSWORD");
  options.database = required("MYSQL_DATABASE");
  options.port = 3306;
  // MYSQL_PORT is optional and defaults to 3306; a value such as "33o6" throws instead of falling
  // back to the default.
  if (auto it = share.find("MYSQL_PORT"); it != share.end()) {
    auto port = parse_int(it->second);
    if (!port) throw std::runtime_error("MYSQL_PORT no es un numero entero: " + it->second);
    options.port = static_cast<int>(*port);
  }
  options.connect_timeout = 5;
  options.autocommit = true;

  db::Rows rows;
  {
    db::Mysql conn(options);  // closed at the end of this block, on every path
    // The session is made read-only before the lookup, so this connection cannot change the table.
    conn.execute("SET SESSION TRANSACTION READ ONLY");
    rows = conn.query(
        "SELECT id_empleado, nombre_empleado, usuario, password, rango, id_sucursal "
        "FROM tb_empleado WHERE usuario=? AND activo=1 AND id_sucursal=6 LIMIT 1",
        {username});
  }
  if (rows.empty()) return std::nullopt;
  Json row = rows.front();
  const std::string stored = value_text(get_or_null(row, "password"));
  // An empty stored password never matches, even when the given password is empty too.
  if (stored.empty() || !constant_time_equals(stored, password)) return std::nullopt;
  row.erase("password");
  return row;
}

}  // namespace kv
