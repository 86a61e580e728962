#!/usr/bin/env python3
"""Writes returns lists of the size the desk keeps into a folder.

  seed_lists.py FOLDER COUNT [ORDERS_PER_LIST]

Each list holds ORDERS_PER_LIST orders (default 30) of one or two products,
with names that need quoting, accented conditions and a few purchase orders
repeated from the list before, so that the history's duplicate marks and
totals have real work. Names carry distinct minutes, ten minutes apart,
going back from 2025-03-05 14:00. The same arguments always give the same
bytes.
"""
import datetime
import os
import random
import sys

HEADER = ("\ufeffN\u00b0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,"
          "Cantidad,C\u00f3digo/SKU,Nombre Producto\r\n")
DESTINOS = ["RMA", "STOCK", "NO APLICA"]
ESTADOS = ["recibido bien", "da\u00f1ado", "da\u00f1ado / no vino"]


def list_text(index, orders, rng):
    rows = [HEADER]
    for o in range(orders):
        # One list in ten repeats five purchase orders of the list before it.
        repeated = index % 10 == 0 and index > 0 and o < 5
        order = (index - 1) * orders + o if repeated else index * orders + o
        destino, estado = rng.choice(DESTINOS), rng.choice(ESTADOS)
        for _ in range(1 + rng.randrange(2)):
            rows.append(
                f"{o + 1},{2000000000 + order},Cliente {order},user{order},"
                f"{destino},{estado},{1 + rng.randrange(3)},"
                f"COD-{rng.randrange(5000)},\"Producto {rng.randrange(5000)}, modelo\"\r\n")
    return "".join(rows)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    folder, count = sys.argv[1], int(sys.argv[2])
    orders = int(sys.argv[3]) if len(sys.argv) == 4 else 30
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    start = datetime.datetime(2025, 3, 5, 14, 0)
    for i in range(count):
        stamp = (start - datetime.timedelta(minutes=10 * i)).strftime("%d-%m-%y-%H-%M")
        with open(os.path.join(folder, f"devoluciones-{stamp}.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(list_text(i, orders, rng))


if __name__ == "__main__":
    main()
