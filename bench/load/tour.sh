#!/usr/bin/env bash
# Calls every route of a running server once, with a few bad requests among
# them, and checks each status. run.sh uses it before the mix when
# KV_LOAD_TOUR=1, so that a sanitizer build of the server has walked every
# handler by the time it is stopped and reports.
#
# Usage: bench/load/tour.sh PORT COOKIE EXPORT-FOLDER
set -uo pipefail
port=$1 cookie=$2 exports=$3
base="http://127.0.0.1:$port"
failures=0

# expect STATUS METHOD PATH [curl arguments...]; the session cookie is sent
# unless cookie_header names another.
expect() {
  local want=$1 method=$2 path=$3
  shift 3
  local got
  got=$(curl -s -o /dev/null -w '%{http_code}' -X "$method" -H "${cookie_header:-Cookie: $cookie}" "$@" "$base$path")
  if [ "$got" != "$want" ]; then
    echo "tour: $method $path answered $got, expected $want"
    failures=$((failures + 1))
  fi
}
post_json() {
  local want=$1 path=$2 body=$3
  expect "$want" POST "$path" -H "Content-Type: application/json" --data-binary "$body"
}

orders='{"orders":[{"num":1,"orden_compra":"2000000005","nombre":"Cliente 5","user":"user5","destino":"RMA","estado":"dañado","obs":" caja rota ","productos":[{"codigo":"1QZ-100","nombre":"Quetzal Heladera, \"300L\"","cantidad":"2","sku":"","codigo_proveedor":"MLA1000100"}]}]}'
exchange='{"tipo":"cambio","origen":"pagina","nro_pedido":"2000004512345","sucursal":"Sucursal Centro","nombre":"María José Peña","dni":"30111222","sku_devuelto":"MON-24","producto_devuelto":"Monitor 24\"","cantidad_devuelta":"1","precio_devuelto":"189.999","sku_retirado":"MON-27","producto_retirado":"Monitor 27\"","cantidad_retirada":"1","precio_retirado":"259.999","diferencia":"70.000","pago_estado":"PAGADO","observaciones":"Se verificó el panel."}'
technical='{"comprador":"Ana Peña","precio":"1500","prod_nombre":"Silla","prod_codigo":"S1","venta":"77","diagnostico":"a & <b>"}'

# Pages and the frame.
expect 200 GET /
expect 302 GET /login
cookie_header="Cookie: session=forged" expect 200 GET /login
expect 200 GET /static/index.html
expect 200 GET /favicon.ico
expect 404 GET /no-such-page
expect 405 DELETE /api/ping
cookie_header="Cookie: session=forged" expect 401 GET /api/ping
# Settings.
expect 200 GET /api/config
post_json 200 /api/config '{"header_text":"DEVOLUCIONES {fecha}"}'
post_json 400 /api/config 'not json'
# Look-ups (hits, misses and the logistics database).
expect 200 GET "/api/catalog?q=Quetzal"
expect 200 GET "/api/catalog?q=no-such-product-anywhere"
expect 500 GET "/api/catalog?q=x&limit=abc"
expect 200 GET "/api/order-products?order=2000000900"
expect 200 GET "/api/order-products?order=2000000601"
expect 400 GET "/api/order-products?order="
expect 200 GET "/api/pedido-id?q=2000"
expect 200 GET "/api/product-sales?q=Quetzal"
# Lists.
post_json 200 /api/save-csv "$orders"
post_json 400 /api/save-csv '{"orders":[]}'
post_json 200 /api/download-csv "$orders"
post_json 200 /api/report-text "$orders"
expect 200 POST /api/load-csv -F "file=@$exports/devoluciones-05-03-25-14-00.csv;filename=lista.csv"
expect 400 POST /api/load-csv -F "otro=x"
# History, search, duplicates and a merge of two lists that share orders.
expect 200 GET /api/history
expect 200 GET "/api/history?kind=reportes&report_type=cambio_pagina"
expect 200 GET /api/history/devoluciones-05-03-25-14-00.csv
expect 404 GET /api/history/devoluciones-no-existe.csv
expect 200 GET "/api/search-history?q=user17"
expect 200 GET /api/duplicate-csvs
post_json 200 /api/duplicate-csvs/resolve \
  '{"merge":["devoluciones-05-03-25-12-30.csv","devoluciones-05-03-25-12-20.csv"],"delete":["devoluciones-05-03-25-12-30.csv","devoluciones-05-03-25-12-20.csv"]}'
# Documents: a voucher, a technical report, their records, reprint, delete.
post_json 200 /api/generate-pdf "$exchange"
post_json 200 /api/generate-pdf '{"tipo":"devolucion","origen":"ml","nro_pedido":"55","nombre":"Ana"}'
post_json 200 /api/technical-report "$technical"
record=$(cd "$exports" && ls reporte_cambio_pagina_*.csv 2>/dev/null | head -n 1)
if [ -n "$record" ]; then
  expect 200 GET "/api/report-data/$record"
  expect 200 GET "/api/report-file/$record"
  expect 200 DELETE "/api/report-delete/$record"
else
  echo "tour: the voucher left no record"
  failures=$((failures + 1))
fi
expect 404 GET /api/report-data/reporte_no_existe.csv
expect 404 GET /api/report-file/no-existe.pdf
expect 404 DELETE /api/report-delete/reporte_no_existe.csv
# A bad login, and a logout (the session is a signed cookie: the mix goes on
# with its copy).
expect 302 POST /login -d 'username=operador&password=mal'
expect 302 POST /logout -d ''

[ "$failures" = 0 ] && echo "tour: every route answered as expected"
exit $((failures > 0))
