-- wrk scenario: a working day's mix on one logged-in session. Out of every
-- ten requests: four GET /api/ping, three GET /api/catalog (database hits,
-- and an empty search that reads the list files), two POST /api/save-csv
-- rewriting the open list with 20 orders, one GET /api/history over the
-- seeded lists. Every answer that is not 2xx is counted and the first few
-- are printed, so a run proves "no error answers" on its own.
--
--   KV_LOAD_COOKIE="session=..." wrk -s bench/load/mix.lua http://127.0.0.1:PORT

local cookie = os.getenv("KV_LOAD_COOKIE") or ""
local threads = {}

local function save_body()
  local orders = {}
  for i = 1, 20 do
    orders[#orders + 1] = string.format(
      '{"num":%d,"orden_compra":"%d","nombre":"Cliente Carga %d","user":"CARGA%d",' ..
      '"destino":"%s","estado":"%s","obs":"%s","productos":[' ..
      '{"codigo":"COD-%d","nombre":"Producto %d, modelo \\"Pro\\"","cantidad":%d,"sku":"S%d","codigo_proveedor":"MLA%d"},' ..
      '{"codigo":"COD-%d","nombre":"Auriculares inal\\u00e1mbricos","cantidad":1,"sku":"","codigo_proveedor":""}]}',
      i, 2000090000 + i, i, i,
      (i % 3 == 0) and "RMA" or "STOCK",
      (i % 5 == 0) and "da\\u00f1ado" or "recibido bien",
      (i % 4 == 0) and "caja rota" or "",
      i, i, 1 + i % 3, i, 900000 + i, 5000 + i)
  end
  return '{"orders":[' .. table.concat(orders, ",") .. ']}'
end

function setup(thread)
  threads[#threads + 1] = thread
end

function init(args)
  local get = { ["Cookie"] = cookie }
  local post = { ["Cookie"] = cookie, ["Content-Type"] = "application/json" }
  local body = save_body()
  local ping = wrk.format("GET", "/api/ping", get)
  local history = wrk.format("GET", "/api/history", get)
  local save = wrk.format("POST", "/api/save-csv", post, body)
  local catalog = {
    wrk.format("GET", "/api/catalog?q=Quetzal", get),
    wrk.format("GET", "/api/catalog?q=1QZ-100&limit=5", get),
    wrk.format("GET", "/api/catalog?q=", get),
  }
  mix = { ping, catalog[1], save, ping, catalog[2], ping, history, catalog[3], save, ping }
  names = { "ping", "catalog", "save", "ping", "catalog", "ping", "history", "catalog", "save", "ping" }
  sent = { ping = 0, catalog = 0, save = 0, history = 0 }
  next_slot = 0
  answers, failures, shown = 0, 0, 0
end

function request()
  next_slot = next_slot % #mix + 1
  sent[names[next_slot]] = sent[names[next_slot]] + 1
  return mix[next_slot]
end

function response(status, headers, body)
  answers = answers + 1
  if status < 200 or status > 299 then
    failures = failures + 1
    if shown < 5 then
      shown = shown + 1
      io.stderr:write(string.format("error answer %d: %s\n", status, string.sub(body or "", 1, 200)))
    end
  end
end

function done(summary, latency, requests)
  local totals = { ping = 0, catalog = 0, save = 0, history = 0, answers = 0, failures = 0 }
  for _, thread in ipairs(threads) do
    local s = thread:get("sent")
    for name, count in pairs(s) do totals[name] = totals[name] + count end
    totals.answers = totals.answers + thread:get("answers")
    totals.failures = totals.failures + thread:get("failures")
  end
  io.write(string.format("sent: ping %d, catalog %d, save-csv %d, history %d\n",
                         totals.ping, totals.catalog, totals.save, totals.history))
  io.write(string.format("answers: %d, error answers: %d, socket errors: connect %d read %d write %d timeout %d\n",
                         totals.answers, totals.failures, summary.errors.connect, summary.errors.read,
                         summary.errors.write, summary.errors.timeout))
  io.write(string.format("latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                         latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
