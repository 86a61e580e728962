#!/usr/bin/env python3
"""The returns list codec written the obvious way with Python's own csv
module, on the same 500 orders of three products as returns_bench: the
yardstick for BM_WriteList and BM_ReadList. Prints Google Benchmark's JSON
form so that bench/run puts the figures in its table."""
import csv
import io
import json
import os
import statistics
import sys
import time

HEADER = ["N\u00b0 Interno", "Orden de Compra", "Nombre Cliente", "User", "Destino", "Estado",
          "Cantidad", "C\u00f3digo/SKU", "Nombre Producto"]


def make_orders(count):
    orders = []
    for i in range(1, count + 1):
        products = [{"codigo": f"SKU-{i * 10 + p}",
                     "nombre": f"Auriculares inalámbricos, modelo \"Pro\" {p}",
                     "cantidad": 1 + p, "sku": f"S{i}", "codigo_proveedor": f"MLA{900000 + i}"}
                    for p in range(3)]
        orders.append({"num": i, "orden_compra": str(2000000000 + i), "nombre": f"Cliente Número {i}",
                       "user": f"USUARIO{i}", "destino": "RMA" if i % 3 == 0 else "STOCK",
                       "estado": "dañado" if i % 5 == 0 else "recibido bien", "obs": "",
                       "productos": products})
    return orders


def text(value):
    return "" if value is None else str(value)


def write(orders):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(HEADER)
    for o in orders:
        for p in o.get("productos") or []:
            writer.writerow([text(o.get("num")), text(o.get("orden_compra")), text(o.get("nombre")),
                             text(o.get("user")), text(o.get("destino")), text(o.get("estado")),
                             text(p.get("cantidad")), text(p.get("codigo")), text(p.get("nombre"))])
    return "\ufeff".encode() + out.getvalue().encode("utf-8")


def whole(value):
    try:
        return int(value.strip())
    except ValueError:
        return None


def parse(data):
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
    if not rows:
        return []
    nine = "Orden de Compra" in rows[0]
    by_number = {}
    for row in rows[1:]:
        if len(row) < 8:
            continue
        if nine and len(row) >= 9:
            num, oc, nombre, user, destino, estado, cantidad, codigo, producto = row[:9]
        else:
            num, nombre, user, destino, estado, cantidad, codigo, producto = row[:8]
            oc = ""
        number = whole(num)
        if number is None:
            continue
        order = by_number.get(number)
        if order is None:
            order = by_number[number] = {"num": number, "nombre": nombre, "user": user, "destino": destino,
                                         "estado": estado, "obs": "", "orden_compra": oc, "productos": []}
        q = whole(cantidad)
        order["productos"].append({"codigo": codigo, "nombre": producto, "cantidad": 1 if q is None else q,
                                   "sku": "", "codigo_proveedor": "", "precio": "0", "preciofinal": "0"})
    orders = [by_number[n] for n in sorted(by_number)]
    for i, order in enumerate(orders, 1):
        order["num"] = i
    return orders


def measure(name, work, size, rounds=60):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    median = statistics.median(times)
    return {"name": name, "run_type": "iteration", "iterations": rounds, "real_time": median * 1e6,
            "cpu_time": median * 1e6, "time_unit": "us", "bytes_per_second": size / median}


def main():
    orders = make_orders(500)
    data = write(orders)
    assert len(parse(data)) == 500
    results = [measure("python_csv_write/500", lambda: write(orders), len(data)),
               measure("python_csv_parse/500", lambda: parse(data), len(data))]
    context = {"num_cpus": os.cpu_count(), "load_avg": list(os.getloadavg()),
               "python": sys.version.split()[0]}
    json.dump({"context": context, "benchmarks": results}, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
