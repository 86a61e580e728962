// The daily returns text: quantities, order blocks and totals, and the
// most-returned blocks counted from list files with controlled times.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/files.h"
#include "common/time.h"
#include "returns/daily_text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The quantity is the seventh column and the product name the ninth. The literal is split after
// "\xC3\xB3" because a hex escape runs on through every hex digit, and the "d" that follows would
// otherwise be read into it.
const std::string kListHeader =
    "\xEF\xBB\xBFN\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,"
    "C\xC3\xB3" "digo/SKU,Nombre Producto\r\n";

// Sets both access and modification time to the whole seconds of `when`. product_counts_in picks
// files by modification time, so the tests use this to put each file on one side or the other of
// the start.
void set_modified(const fs::path& path, TimePoint when) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(to_epoch_seconds(when));
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A list file with one record per (name, quantity), last modified at `when`.
void write_list(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& rows,
                TimePoint when) {
  std::string text = kListHeader;
  // The quantity is quoted so that "2,5" stays one cell; the other columns are filler.
  for (const auto& [name, qty] : rows) text += "1,OC,Cli,usr,RMA,bien,\"" + qty + "\",COD," + name + "\r\n";
  test::write_text(path, text);
  // The time is set after writing, because the write itself moves the modification time to now.
  set_modified(path, when);
}

// Numbers and numeric text are cut toward zero, with a comma read as the decimal point: "2,7" and
// 2.7 give 2, and "-1.5" gives -1. Exponents are accepted, so "1e2" gives 100. Anything else,
// including the number 0, false, inf and nan, counts as 1, while the text "0" gives 0.
TEST(DailyTextTest, Quantities) {
  const std::pair<Json, long long> cases[] = {
      {nullptr, 1},  {"", 1},      {0, 1},       {0.0, 1},     {false, 1},     {true, 1},
      {"2", 2},      {"2,7", 2},   {2.7, 2},     {"-1.5", -1}, {"0", 0},       {"-2", -2},
      {" 3 ", 3},    {"1e2", 100}, {"1,5e1", 15}, {"abc", 1},  {"inf", 1},     {"nan", 1},
      {7, 7},        {Json::array(), 1},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(_qty(value), expected) << value.dump();
  }
}

// The expected text shows the rendering rules. Blocks are numbered by position, not by "num", and
// destinations are upper-cased, with an empty one printed as "-". A null name prints empty. The
// code, or else the sku, follows "SKU". An Obs line appears only for a non-empty obs, and the
// status line is printed as written and left out when empty. The last line has no trailing
// newline.
TEST(DailyTextTest, OrderBlocksAndTotals) {
  const Json orders = Json::parse(R"([
    {"num": 9, "nombre": "Ana", "user": "ana1", "destino": "rma", "estado": "Recibido Bien",
     "orden_compra": "2000001", "obs": "",
     "productos": [{"cantidad": "2,7", "nombre": "Mouse", "codigo": "M1"},
                   {"cantidad": 0, "nombre": "Heladera Gafa", "sku": "H1"}]},
    {"nombre": "Beto", "user": "b", "destino": "", "estado": "", "obs": "no vino la caja",
     "productos": []},
    {"nombre": null, "destino": "NO APLICA", "estado": "recibido bien",
     "productos": [{"cantidad": "0", "nombre": "Cable"}]},
    {"nombre": "Caro", "user": "c", "destino": "stock", "estado": "recibido bien ",
     "productos": [{"cantidad": 2, "nombre": "Silla gamer", "codigo": "S", "electro_mueble": false},
                   {"cantidad": "-1.5", "nombre": "Teclado", "codigo": "", "sku": "",
                    "electro_mueble": true}]}
  ])");
  const std::string expected =
      "Buenas, te dejo las devoluciones de hoy 03/03/2025\n"
      "Cantidad total de productos devueltos: 6\n"
      "Cantidad enviados a RMA: 3\n"
      "Cantidad enviados a STOCK: 1\n"
      "Cantidad de dañados/no vinieron: 3\n"
      "\n"
      "con electrodomestico/mueble\n"
      "\n"
      "1- Ana (ana1) - RMA\n"
      "   Orden de compra: 2000001\n"
      "   2 Mouse SKU M1\n"
      "   1 Heladera Gafa SKU H1  electrodomestico / mueble\n"
      "   Recibido Bien\n"
      "\n"
      "2- Beto (b) - -\n"
      "   Obs: no vino la caja\n"
      "\n"
      "3-  () - NO APLICA\n"
      "   0 Cable SKU\n"
      "   recibido bien\n"
      "\n"
      "4- Caro (c) - STOCK\n"
      "   2 Silla gamer SKU S  electrodomestico / mueble\n"
      "   -1 Teclado SKU   electrodomestico / mueble\n"
      "   recibido bien";
  // A Monday early in the month: no most-returned block is looked for.
  const TimePoint monday = from_local(2025, 3, 3, 18, 30);
  EXPECT_EQ(daily_report_text(orders, monday, {}), expected);

  // With no orders the text is only the greeting and the four totals.
  EXPECT_EQ(daily_report_text(Json::array(), monday, {}),
            "Buenas, te dejo las devoluciones de hoy 03/03/2025\n"
            "Cantidad total de productos devueltos: 0\n"
            "Cantidad enviados a RMA: 0\n"
            "Cantidad enviados a STOCK: 0\n"
            "Cantidad de dañados/no vinieron: 0");
}

// B, D and E are kept, most first, with the tie between B and D in input order, and the two
// products counted once are dropped. No counts give no lines at all, not even the title.
TEST(DailyTextTest, TopLines) {
  const ProductCounts counts = {{"A", 1}, {"B", 3}, {"C", 1}, {"D", 3}, {"E", 2}};
  EXPECT_EQ(_top_products_lines("T:", counts),
            (std::vector<std::string>{"T:", "- B - 3 Unidades", "- D - 3 Unidades",
                                      "- E - 2 Unidades"}));
  EXPECT_TRUE(_top_products_lines("T:", {}).empty());
}

// gtest builds a new fixture for each test, so every test gets its own TempDir and folders.
class ListFolders : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path exports = root.path() / "exports";
  fs::path network = root.path() / "z" / "POSTVENTA" / "Devoluciones";
  void SetUp() override {
    fs::create_directories(exports);
    fs::create_directories(network);
  }
};

// Mouse is 3: 2 from " Mouse " after trimming, plus 1 from the file modified exactly at the start.
// "mouse" stays apart, "2,5" gives Teclado 2, and the empty name is skipped. A reporte_ name, a
// .txt file and a list one second older than the start add nothing.
TEST_F(ListFolders, CountsEachListFileOnceSinceTheStart) {
  const TimePoint start = from_local(2025, 3, 3);
  const TimePoint after = from_local(2025, 3, 5, 9, 0);
  write_list(exports / "devoluciones-a.csv", {{" Mouse ", "2"}, {"Teclado", "2,5"}, {"", "9"}}, after);
  write_list(exports / "DEVOLUCIONES-FUSION-B.CSV", {{"Mouse", "1"}, {"mouse", "1"}}, start);
  write_list(exports / "reporte_devolucion_x.csv", {{"Mouse", "50"}}, after);
  write_list(exports / "devoluciones-c.txt", {{"Mouse", "50"}}, after);
  write_list(network / "devoluciones-old.csv", {{"Mouse", "50"}}, start - std::chrono::seconds(1));
  // Other column orders, short records and a list without the quantity column.
  test::write_text(network / "devoluciones-net.csv", "Cantidad,Nombre Producto\r\nx,Monitor\r\n");
  set_modified(network / "devoluciones-net.csv", after);
  // Without a quantity column each record counts once under its name, so the short record gives
  // Parlante and "1,2" gives a product named "1". The unparseable x likewise counts Monitor once.
  test::write_text(network / "devoluciones-short.csv",
                   "Nombre Producto,Otra\r\nParlante\r\n\r\n" "1,2\r\n");

  ProductCounts counts = product_counts_in({exports, network}, start);
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (ProductCounts{{"1", 1}, {"Monitor", 1}, {"Mouse", 3}, {"Parlante", 1},
                                   {"Teclado", 2}, {"mouse", 1}}));

  // The network folder reaching the export folder counts its files once;
  // a missing folder is no error.
  fs::remove_all(network);
  fs::create_directories(network.parent_path());
  // With the network folder a link to the export folder, the expected counts are exactly the
  // export folder's own.
  fs::create_directory_symlink(exports, network);
  counts = product_counts_in({root.path() / "missing", exports, network}, start);
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (ProductCounts{{"Mouse", 3}, {"Teclado", 2}, {"mouse", 1}}));
}

// The file holding a byte that is not UTF-8 is skipped without error while it is older than the
// start, and it throws once its time puts it in the count.
TEST_F(ListFolders, ListThatIsNotUtf8FailsOnlyWhenCounted) {
  const TimePoint start = from_local(2025, 3, 3);
  write_list(network / "devoluciones-latin1.csv", {{"Cami\xF3n", "1"}}, start - std::chrono::hours(1));
  EXPECT_TRUE(product_counts_in({exports, network}, start).empty());
  write_list(network / "devoluciones-latin1.csv", {{"Cami\xF3n", "1"}}, start);
  EXPECT_THROW(product_counts_in({exports, network}, start), std::runtime_error);
}

// A Friday gets a week block counted from Monday 00:00, so a list at Sunday 23:59:59 is left out.
// Thursday gets none, nor does a Saturday whose lists are all older. The month block appears from
// the third day before month end: 29 January and 26 February have it, 28 January does not. Friday
// 30 April 2027 gets both blocks, week first.
TEST_F(ListFolders, MostReturnedBlocksByDate) {
  struct Case {
    const char* name;
    TimePoint now;
    TimePoint recent;  // export list: Mouse 3, Teclado 1
    TimePoint older;   // network list: Monitor 5
    const char* head;  // the text before the greeting
  };
  const Case cases[] = {
      {"Thursday", from_local(2025, 3, 6, 12), from_local(2025, 3, 5), from_local(2025, 3, 2), ""},
      {"Friday: this week's lists only", from_local(2025, 3, 7, 12), from_local(2025, 3, 3),
       from_local(2025, 3, 2, 23, 59, 59),
       "Productos mas devueltos esta semana:\n- Mouse - 3 Unidades\n- Teclado - 1 Unidades\n\n"},
      {"Saturday without lists this week", from_local(2025, 3, 8, 12), from_local(2025, 3, 2),
       from_local(2025, 3, 1), ""},
      {"Friday the 30th of April: week, then month", from_local(2027, 4, 30, 12),
       from_local(2027, 4, 28), from_local(2027, 4, 10),
       "Productos mas devueltos esta semana:\n- Mouse - 3 Unidades\n- Teclado - 1 Unidades\n\n"
       "Productos mas devueltos del mes:\n- Monitor - 5 Unidades\n- Mouse - 3 Unidades\n"
       "- Teclado - 1 Unidades\n\n"},
      {"29th of January", from_local(2025, 1, 29, 12), from_local(2025, 1, 15),
       from_local(2024, 12, 31, 23, 59),
       "Productos mas devueltos del mes:\n- Mouse - 3 Unidades\n- Teclado - 1 Unidades\n\n"},
      {"28th of January", from_local(2025, 1, 28, 12), from_local(2025, 1, 15),
       from_local(2025, 1, 2), ""},
      {"26th of February", from_local(2025, 2, 26, 12), from_local(2025, 2, 1),
       from_local(2025, 1, 31), "Productos mas devueltos del mes:\n- Mouse - 3 Unidades\n"
                                "- Teclado - 1 Unidades\n\n"},
  };
  for (const Case& c : cases) {
    // Both files are rewritten under the same names in every case, so no earlier case's times
    // carry over.
    write_list(exports / "devoluciones-recent.csv", {{"Mouse", "3"}, {"Teclado", "1"}}, c.recent);
    write_list(network / "devoluciones-older.csv", {{"Monitor", "5"}}, c.older);
    const std::string text = daily_report_text(Json::array(), c.now, {exports, network});
    const std::string greeting = "Buenas, te dejo las devoluciones de hoy " + format_local(c.now, "%d/%m/%Y");
    ASSERT_NE(text.find(greeting), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.substr(0, text.find(greeting)), c.head) << c.name;
  }
}

}  // namespace
}  // namespace kv
