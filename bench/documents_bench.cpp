// Cost of a voucher: the exchange voucher drawn and watermarked in memory
// (time, and the peak of heap bytes in use while one is made), and one
// voucher issued end to end over HTTP by the real server.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <filesystem>

#include "bench/heap_counter.h"
#include "common/files.h"
#include "documents/voucher_pdf.h"
#include "documents/watermark.h"
#include "tests/support/server.h"

namespace {

using kv::Json;

const Json kExchange = {
    {"tipo", "cambio"},
    {"origen", "pagina"},
    {"nro_pedido", "2000004512345"},
    {"sucursal", "Sucursal Centro"},
    {"nombre", "María José Peña"},
    {"dni", "30111222"},
    {"sku_devuelto", "MON-24-FHD"},
    {"producto_devuelto", "Monitor 24\" Full HD con parlantes"},
    {"cantidad_devuelta", "1"},
    {"precio_devuelto", "189.999"},
    {"sku_retirado", "MON-27-QHD"},
    {"producto_retirado", "Monitor 27\" QHD 165 Hz"},
    {"cantidad_retirada", "1"},
    {"precio_retirado", "259.999"},
    {"diferencia", "70.000"},
    {"pago_estado", "PAGADO"},
    {"observaciones", "El cliente trae la caja original, sin el cable HDMI. Se verificó el "
                      "panel con píxeles muertos en la esquina superior derecha."}};

std::string render() {
  return kv::_with_postventa_watermark(kv::_comprobante_cambio_pdf(kExchange, kv::kCaptionPagina));
}

void BM_ExchangeVoucherWithWatermark(benchmark::State& state) {
  // One voucher measured alone for its peak heap (the shipped logo drawn).
  const long long base = kv::bench::heap_peak_reset();
  const size_t size = render().size();
  state.counters["peak_heap_KiB"] = static_cast<double>(kv::bench::heap_peak() - base) / 1024.0;
  state.counters["pdf_bytes"] = static_cast<double>(size);
  for (auto _ : state) {
    std::string pdf = render();
    benchmark::DoNotOptimize(pdf.data());
  }
}
BENCHMARK(BM_ExchangeVoucherWithWatermark)->Unit(benchmark::kMillisecond);

// The same voucher stored the way a voucher is kept (whole file replaced
// atomically, flushed to disk).
void BM_ExchangeVoucherToFile(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kv-bench-voucher-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "cambio_pagina_2000004512345.pdf";
  for (auto _ : state) {
    const std::string pdf = render();
    kv::write_file_atomic(file, pdf);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ExchangeVoucherToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The timed loop of the issuing benchmarks: one exchange voucher an
// iteration over HTTP.
void issue_vouchers(benchmark::State& state, kv::test::Client& client) {
  for (auto _ : state) {
    const kv::test::HttpResult r = client.post_json("/api/generate-pdf", kExchange);
    if (r.status != 200) {
      state.SkipWithError("issuing failed");
      break;
    }
    benchmark::DoNotOptimize(r.body.data());
  }
}

void BM_IssueVoucherOverHttp(benchmark::State& state) {
  if (!kv::test::db_env().available()) {
    state.SkipWithError("needs the test databases (KVTEST_* variables) for the login");
    return;
  }
  kv::test::TestServer server;
  kv::test::Client client = server.logged_in_client();
  issue_vouchers(state, client);
}
BENCHMARK(BM_IssueVoucherOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Issuing beside state.range(0) documents already issued (a record in the
// export folder and an HTML copy in the reports folder each): the number
// must come after all of them, and only the first document of the process
// reads them (reported as first_issue_ms); every later one costs what it
// costs on an empty folder.
void BM_IssueVoucherBesideRecords(benchmark::State& state) {
  if (!kv::test::db_env().available()) {
    state.SkipWithError("needs the test databases (KVTEST_* variables) for the login");
    return;
  }
  const int records = static_cast<int>(state.range(0));
  kv::test::TestServer server;
  const std::filesystem::path reports = server.reports_dir();
  std::filesystem::create_directories(reports);
  for (int i = 0; i < records; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "RT-%08d", 100000 + i);
    const std::string page = std::string(code) + "_comprobante_de_cambio_-_venta_de_pagina_01-12-25_10-00.html";
    kv::write_file_atomic(reports / page, "<!doctype html><title>copia</title>");
    char record[64];
    std::snprintf(record, sizeof record, "reporte_cambio_pagina_20251201_%06d_%d.csv", i % 1000000, i);
    kv::write_file_atomic(server.export_dir() / record,
                          "\xEF\xBB\xBF" "fecha_generado,tipo_historial,tipo_reporte,proforma,archivo_html,archivo_pdf\r\n"
                          "01/12/2025 10:00,reporte,cambio_pagina," + std::string(code) + "," + page +
                          ",cambio_pagina_1.pdf\r\n");
  }
  kv::test::Client client = server.logged_in_client();
  const auto start = std::chrono::steady_clock::now();
  const kv::test::HttpResult first = client.post_json("/api/generate-pdf", kExchange);
  state.counters["first_issue_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (first.status != 200) {
    state.SkipWithError("issuing failed");
    return;
  }
  issue_vouchers(state, client);
}
BENCHMARK(BM_IssueVoucherBesideRecords)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
