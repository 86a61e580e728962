#include "lookup/products.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>

#include "common/csv.h"
#include "common/files.h"
#include "common/text.h"
#include "config/config.h"
#include "db/db.h"
#include "lookup/connections.h"
#include "lookup/product_tag.h"
#include "platform/platform.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// The four product sources in the order they are asked. Each renames its
// columns to the record's keys; the last parameter is always the limit.
struct ProductSource {
  const char* sql;
  int pattern_params;
};

constexpr ProductSource kProductSources[] = {
    {"SELECT codigo_saas codigo, nombre, '' codigo_proveedor, codigo_saas sku, '' rubro "
     "FROM tb_pedidos_productos WHERE codigo_saas LIKE ? OR nombre LIKE ? LIMIT ?",
     2},
    {"SELECT codigo, producto nombre, '' codigo_proveedor, codigo sku, '' rubro "
     "FROM tb_ingresos WHERE codigo LIKE ? OR producto LIKE ? LIMIT ?",
     2},
    {"SELECT item_sku codigo, item_nombre nombre, item_id codigo_proveedor, item_sku sku, "
     "'' rubro FROM tb_ventas WHERE item_sku LIKE ? OR item_nombre LIKE ? OR item_id LIKE ? "
     "LIMIT ?",
     3},
    {"SELECT COALESCE(catalogo, id_saas) codigo, nombre, mla codigo_proveedor, id_saas sku, "
     "rubro FROM tb_catalogo WHERE id_saas LIKE ? OR catalogo LIKE ? OR nombre LIKE ? OR "
     "mla LIKE ? LIMIT ?",
     4},
};

constexpr const char* kCatalogByItemId =
    "SELECT id_saas codigo, nombre, mla codigo_proveedor, id_saas sku, rubro FROM tb_catalogo "
    "WHERE REPLACE(mla, 'MLA', '')=? OR catalogo=? OR id_saas=? LIMIT 1";

std::string text_of(const Json& row, const char* key) { return value_text(get_or_null(row, key)); }

// A marketplace item id is not a supplier code the desk can use.
bool is_marketplace_id(std::string_view code) {
  return code.size() >= 3 && ascii_lower(code.substr(0, 3)) == "mla";
}

// One row of a pattern search as a record, or nothing for a nameless row.
std::optional<Json> product_from_search_row(const Json& row) {
  std::string codigo = trim(text_of(row, "codigo"));
  std::string nombre = trim(text_of(row, "nombre"));
  if (nombre.empty()) return std::nullopt;
  std::string proveedor = text_of(row, "codigo_proveedor");
  if (is_marketplace_id(proveedor)) proveedor.clear();
  std::string sku = text_of(row, "sku");
  if (sku.empty()) sku = codigo;
  Json product = Json::object();
  product["codigo"] = codigo;
  product["nombre"] = nombre;
  product["codigo_proveedor"] = proveedor;
  product["sku"] = sku;
  product["rubro"] = text_of(row, "rubro");
  _tag_product(product);
  return product;
}

// Path order of the CSV search: component by component, letter case ignored.
std::vector<std::string> folded_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(to_lower(part.string()));
  return parts;
}

std::vector<fs::path> csv_files_in_reading_order() {
  std::vector<fs::path> folders = {export_dir(), platform::network_returns_dir()};
  std::vector<fs::path> files;
  std::unordered_set<std::string> seen;  // resolved paths, as text
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    // The export folder may be the network folder itself, or reach the
    // same files through a link. The folder is resolved once; only a file
    // that is itself a link needs resolving on its own.
    fs::path real_folder = fs::weakly_canonical(folder, ec);
    if (ec) real_folder.clear();
    // list_files' rule (regular files, links followed), with the listing's
    // own entry types at hand: telling a link from a plain file then costs
    // no call to the file system.
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      const fs::path& file = it->path();
      if (!ends_with(ascii_lower(file.filename().string()), ".csv")) continue;
      fs::path identity;
      const bool link = it->is_symlink(type_ec) || type_ec;
      if (!real_folder.empty() && !link) {
        identity = real_folder / file.filename();
      } else {
        identity = fs::weakly_canonical(file, ec);
        if (ec) continue;
        // A link planted in the folder must not make the search read a file
        // from elsewhere.
        if (real_folder.empty() ||
            std::mismatch(real_folder.begin(), real_folder.end(), identity.begin(), identity.end()).first !=
                real_folder.end()) {
          continue;
        }
      }
      if (!seen.insert(identity.native()).second) continue;
      files.push_back(file);
    }
  }
  // Each key is the path's folded components joined by NUL, which no
  // component holds, so comparing keys compares component by component; the
  // files of one folder share its part of the key.
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(files.size());
  fs::path key_folder;
  std::string folder_key;
  for (auto& file : files) {
    const fs::path folder = file.parent_path();
    if (keyed.empty() || folder != key_folder) {
      key_folder = folder;
      folder_key.clear();
      for (const std::string& part : folded_components(folder)) {
        folder_key += part;
        folder_key += '\0';
      }
    }
    keyed.emplace_back(folder_key + to_lower(file.filename().string()), std::move(file));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  files.clear();
  for (auto& entry : keyed) files.push_back(std::move(entry.second));
  return files;
}

// The rows of one CSV file as header -> cell maps (the last of equally named
// columns counts), or nothing when the file cannot be read or is not UTF-8.
struct CsvTable {
  std::map<std::string, size_t> columns;
  std::vector<CsvRecord> rows;
};

std::optional<CsvTable> read_csv_table(const fs::path& path) {
  std::optional<std::string> content = read_file(path);
  if (!content) return std::nullopt;
  std::string_view text = strip_bom(*content);
  if (!is_valid_utf8(text)) return std::nullopt;
  std::vector<CsvRecord> records = csv_parse(text);
  CsvTable table;
  if (records.empty()) return table;
  for (size_t i = 0; i < records[0].size(); ++i) table.columns[records[0][i]] = i;
  for (size_t r = 1; r < records.size(); ++r) {
    if (records[r].empty()) continue;  // blank line
    table.rows.push_back(std::move(records[r]));
  }
  return table;
}

}  // namespace

std::vector<Json> _db_products(std::string_view query, long long limit) {
  std::vector<Json> found;
  const std::string text = trim(query);
  if (text.empty()) return found;
  limit = std::max<long long>(limit, 0);
  const std::string pattern = "%" + text + "%";

  std::unique_ptr<db::Mysql> conn = db::open_mysql_product();
  std::unordered_set<std::string> keys;
  for (const ProductSource& source : kProductSources) {
    db::Params params(source.pattern_params, Json(pattern));
    params.emplace_back(limit);
    for (const Json& row : conn->query(source.sql, params)) {
      std::optional<Json> product = product_from_search_row(row);
      if (!product) continue;
      const std::string& codigo = (*product)["codigo"].get_ref<const std::string&>();
      std::string key = codigo.empty() ? (*product)["nombre"].get<std::string>() : codigo;
      if (!keys.insert(std::move(key)).second) continue;
      found.push_back(std::move(*product));
      if (static_cast<long long>(found.size()) >= limit) return found;
    }
  }
  return found;
}

std::optional<Json> first_saas_by_search(std::string_view text) {
  std::vector<Json> found = _db_products(text, 1);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<Json> first_saas_by_mlid(std::string_view item_id) {
  if (std::optional<Json> hit = first_saas_by_search(item_id)) return hit;

  const std::string id(item_id);
  db::Rows rows;
  {
    std::unique_ptr<db::Mysql> conn = db::open_mysql_product();
    rows = conn->query(kCatalogByItemId, {replace_all(id, "MLA", ""), id, id});
  }
  if (rows.empty()) return std::nullopt;
  const Json& row = rows.front();
  Json product = Json::object();
  product["codigo"] = text_of(row, "codigo");
  product["nombre"] = text_of(row, "nombre");
  product["codigo_proveedor"] = text_of(row, "codigo_proveedor");
  product["sku"] = text_of(row, "sku");
  product["rubro"] = text_of(row, "rubro");
  _tag_product(product);
  return product;
}

std::vector<Json> _csv_products(std::string_view query, long long limit) {
  std::vector<Json> found;
  if (limit <= 0) return found;
  const std::string needle = trim(to_lower(query));
  static const std::pair<std::string, std::string> kPairs[] = {
      {"Código/SKU", "Nombre Producto"},
      {"codigo_comprado", "producto_comprado"},
      {"codigo_a_recibir", "producto_a_recibir"},
  };

  // A pair's column positions in one file; npos for a column it lacks.
  struct PairAt {
    size_t code, name;
  };
  auto position = [](const CsvTable& table, const std::string& column) {
    auto it = table.columns.find(column);
    return it == table.columns.end() ? std::string::npos : it->second;
  };
  auto cell_at = [](const CsvRecord& row, size_t at) { return at < row.size() ? trim(row[at]) : std::string(); };

  std::unordered_set<std::string> keys;
  for (const fs::path& file : csv_files_in_reading_order()) {
    std::optional<CsvTable> table = read_csv_table(file);
    if (!table) continue;
    // The columns are looked up once per file rather than for every row;
    // a pair without its name column gives nothing.
    std::vector<PairAt> pairs;
    for (const auto& [code_column, name_column] : kPairs) {
      const size_t name_at = position(*table, name_column);
      if (name_at != std::string::npos) pairs.push_back({position(*table, code_column), name_at});
    }
    for (const CsvRecord& row : table->rows) {
      for (const PairAt& at : pairs) {
        std::string code = cell_at(row, at.code);
        std::string name = cell_at(row, at.name);
        if (name.empty()) continue;
        if (!needle.empty() && to_lower(code + " " + name).find(needle) == std::string::npos) {
          continue;
        }
        if (!keys.insert(code.empty() ? name : code).second) continue;
        Json product = Json::object();
        product["codigo"] = code;
        product["sku"] = code;
        product["codigo_proveedor"] = "";
        product["nombre"] = std::move(name);
        found.push_back(std::move(product));
        if (static_cast<long long>(found.size()) >= limit) return found;
      }
    }
  }
  return found;
}

}  // namespace kv
