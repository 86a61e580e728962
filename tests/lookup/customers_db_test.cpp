// Buyer look-ups and the buyer search against the seeded MariaDB and
// PostgreSQL servers (tests/fixtures/*/10_lookup.sql).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "lookup/customers.h"
#include "db/db.h"
#include "lookup/connections.h"
#include "tests/support/server.h"

namespace kv {
namespace {

class CustomersDb : public ::testing::Test {
 protected:
  void SetUp() override { test::use_test_databases(); }
};

TEST_F(CustomersDb, MysqlLookUpThroughItsFallBacks) {
  struct Case {
    const char* reference;
    const char* how;
    std::string nombre, user;
  };
  const std::vector<Case> cases = {
      {"1000000101", "sale row's user column", "", "qz_nick"},
      {"1000000102", "sale row found by its pack column, buyer inside JSON", "Ana Gil", "anagil"},
      {"1000000103", "sale row's shipment in tb_envios", "Rosa Envío", "rosa_env"},
      {"1000000104", "shipping id 0: no shipment asked, another table", "Carla Reclamo", ""},
      {"1000000105", "no sale row: a view with the buyer in a JSON array", "Delia Díaz", "deliad"},
      {"1000000106", "no sale row: a numeric order column", "Numa Numérico", ""},
      {"1000000107", "invalid JSON in the sale row; a table whose names need quoting", "Raro Quoted", ""},
      {"1109", "sale row by its plain id", "", "por_id"},
      {"1000000108", "nowhere", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch_order_customer_from_mysql(c.reference), customer_ref(c.nombre, c.user)) << c.how;
  }
}

TEST_F(CustomersDb, OrderRecordFinderUsesOrderShippingAndIdColumns) {
  std::unique_ptr<db::Mysql> conn = db::open_mysql_lookup();
  struct Case {
    const char* reference;
    long long id;  // 0: no row
  };
  for (const Case& c : std::vector<Case>{{"1000000102", 1102},   // pack_id
                                         {"1000000303", 1103},   // shipping_id
                                         {"1109", 1109},         // id
                                         {"1000000199", 0}}) {
    std::optional<db::Row> found = find_order_record_mysql(*conn, "tb_ventas", c.reference);
    if (c.id == 0) {
      EXPECT_FALSE(found) << c.reference;
    } else {
      ASSERT_TRUE(found) << c.reference;
      EXPECT_EQ((*found)["id"], c.id) << c.reference;
    }
  }
  // No columns: nothing, and no statement (the table does not even exist).
  EXPECT_FALSE(find_record_by_value_mysql(*conn, "no_existe", {}, "x"));
  // Identifiers are quoted, values bound: hostile names and values stay data.
  EXPECT_FALSE(find_record_by_value_mysql(*conn, "tb_ventas", {"id_pedido"}, "' OR '1'='1"));
  std::optional<db::Row> odd = find_record_by_value_mysql(*conn, "tb_pedidos`raros", {"pedido`ref"}, "1000000107");
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)["Comprador"], "Raro Quoted");
}

TEST_F(CustomersDb, MysqlLookUpPassesFailuresOn) {
  StartupSettings s = startup();
  s.runtime.mysql_port = test::free_port();  // nothing listens there
  install_settings(std::move(s));
  EXPECT_THROW(fetch_order_customer_from_mysql("1000000101"), db::DbError);
  EXPECT_THROW(search_customers_from_mysql("tapir"), db::DbError);
}

TEST_F(CustomersDb, PostgresLookUp) {
  struct Case {
    const char* reference;
    const char* how;
    std::string nombre, user;
  };
  const std::vector<Case> cases = {
      {"1000000701", "the order line's own user column", "", "pg_nick"},
      {"1702", "by internal order number; related table by shipping id, JSON array", "Lucía Pérez", "luciap"},
      {"1000000703", "related table by internal order number, quoted name", "Marta Reclamo", ""},
      {"1000000704", "every related table read (a failing one skipped), no buyer", "", ""},
      {"1000000799", "no order line: related tables are not searched", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch_order_customer_from_postgres(c.reference), customer_ref(c.nombre, c.user)) << c.how;
  }
  // The order id column is numeric: letters are compared with the internal
  // order number only, and find nothing instead of failing.
  EXPECT_EQ(fetch_order_customer_from_postgres("abc"), customer_ref());
  EXPECT_EQ(fetch_order_customer_from_postgres("#1000000701"), customer_ref());
}

// Which references the look-ups compare with the numeric order ids: those the
// logistics database itself reads as a bigint, never one it would refuse
// (that would fail the whole statement).
TEST_F(CustomersDb, OrderIdReadingAgreesWithTheLogisticsDatabase) {
  db::Postgres conn(db::pg_lookup_options());
  struct Case {
    const char* reference;
    bool number;
  } cases[] = {
      {"9200000001", true}, {"0009", true}, {"+5", true}, {"-5", true},
      {"9223372036854775807", true}, {"-9223372036854775808", true},
      {"9223372036854775808", false}, {"-9223372036854775809", false},
      {"12345678901234567890", false}, {"#9200000001", false}, {"MLA9900001", false},
      {"", false}, {"+", false}, {"-", false}, {"+-5", false}, {"--5", false}, {"5.0", false},
      {"1e3", false}, {"1_000", false}, {"0x1F", false}, {"12 34", false},
      {"\xd9\xa1\xd9\xa2", false},  // Arabic-Indic digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readable_as_logistics_order_id(c.reference), c.number) << c.reference;
    bool database_reads = true;
    conn.execute("BEGIN");
    try {
      conn.query("SELECT $1::bigint AS n", {std::string(c.reference)});
    } catch (const db::DbError&) {
      database_reads = false;
    }
    conn.execute("ROLLBACK");
    // Newer servers also read "1_000" and "0x1F"; leaving those out of the
    // comparison only costs a match that no order id of this desk needs.
    const std::string r = c.reference;
    if (c.number || (r != "1_000" && r != "0x1F")) {
      EXPECT_EQ(database_reads, c.number) << c.reference;
    }
  }
}

TEST_F(CustomersDb, BuyerSearchKeysAndWildcards) {
  auto hit = [](std::string orden, std::string nombre, std::string user) {
    Json h = Json::object();
    h["orden_compra"] = orden;
    h["nombre"] = nombre;
    h["user"] = user;
    return h;
  };
  // One hit per order id (1201 and 1202 share one); without an order id ("0",
  // "-1", empty) per normalised user (tapir_dos and Tapir.Dos meet), else per
  // normalised name; a row with none of them gives nothing.
  EXPECT_EQ(search_customers_from_mysql("tapir"),
            (std::vector<Json>{hit("1000000201", "tapir_uno", "tapir_uno"), hit("", "tapir_dos", "tapir_dos"),
                               hit("", "Tapir Tres", "")}));
  EXPECT_EQ(search_customers_from_mysql("tapir%dos"), (std::vector<Json>{hit("", "tapir_dos", "tapir_dos")}));
  EXPECT_EQ(search_customers_from_mysql("Tapir_Tres"), (std::vector<Json>{hit("", "Tapir Tres", "")}));
  // Order-like columns are searched too.
  EXPECT_EQ(search_customers_from_mysql("1000000201"),
            (std::vector<Json>{hit("1000000201", "tapir_uno", "tapir_uno")}));
  EXPECT_TRUE(search_customers_from_mysql("ningún tapir así").empty());
}

}  // namespace
}  // namespace kv
