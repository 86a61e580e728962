#!/usr/bin/env python3
"""Kills the returns desk server with SIGKILL at random moments while a
stream of list saves, configuration saves, vouchers and technical reports
runs against it, restarts it, and checks after every kill that each file it
writes is whole: every returns list, report record, HTML page, PDF,
config.json and the open-list state is either its old or its new content and
can be read; the document counter never goes backwards; and everything the
server acknowledged before the kill is still there.

Needs the test databases (the KVTEST_* variables that scripts/test exports)
for the one login; the session is then reused across restarts through a
fixed SECRET_KEY.

    tests/reliability/crash_kill.py --binary build/devoluciones --kills 200
"""

import argparse
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOM = b"\xef\xbb\xbf"
LIST_HEADER = ["N\u00b0 Interno", "Orden de Compra", "Nombre Cliente", "User", "Destino", "Estado",
               "Cantidad", "C\u00f3digo/SKU", "Nombre Producto"]
RECORD_COLUMNS = ["fecha_generado", "tipo_historial", "tipo_reporte", "proforma", "archivo_html",
                  "archivo_pdf", "nombre", "dni", "usuario_ml", "nro_pedido", "sucursal",
                  "producto_comprado", "codigo_comprado", "cantidad_comprada", "precio_comprado",
                  "producto_a_recibir", "codigo_a_recibir", "cantidad_a_recibir", "precio_a_recibir",
                  "diferencia", "estado_pago", "observaciones", "diagnostico", "diagnostico_titulo",
                  "firma", "condicion"]
SECRET_KEY = "clave-de-pruebas-de-cortes-0123456789"
# What the server writes when another process holds its port.
CANNOT_LISTEN = "No se pudo escuchar en el puerto %d"
# Starts on a port another process took before the run gives up.
START_ATTEMPTS = 8


class DeskFailure(Exception):
    """Something around the server failed (not a file it wrote): the run
    stops with this text instead of a traceback."""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def parse_csv(text):
    """Records of the stored CSV form: comma, double quotes with doubled
    quotes, CR LF line ends (quoted fields may hold line ends)."""
    records, record, field, i, quoted = [], [], [], 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == '"':
                if text.startswith('"', i + 1):
                    field.append('"')
                    i += 1
                else:
                    quoted = False
            else:
                field.append(c)
        elif c == '"' and not field:
            quoted = True
        elif c == ",":
            record.append("".join(field))
            field = []
        elif c == "\r" and text.startswith("\n", i + 1):
            record.append("".join(field))
            records.append(record)
            record, field = [], []
            i += 1
        else:
            field.append(c)
        i += 1
    if quoted or field or record:
        raise ValueError("the last record does not end with CR LF")
    return records


class Desk:
    """One server folder (program, share, drive Z:, data) and the process."""

    def __init__(self, binary, folder):
        self.folder = folder
        self.app = os.path.join(folder, "app")
        self.exports = os.path.join(self.app, "data", "exports")
        self.reports = os.path.join(self.exports, "reportes")
        self.config = os.path.join(self.app, "config.json")
        self.state = os.path.join(self.app, "data", "open_report.json")
        for sub in ("app", "share", "z", "bin"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        shutil.copy(binary, os.path.join(self.app, "devoluciones"))
        env = os.environ
        with open(os.path.join(folder, "share", "mysql.php"), "w") as f:
            f.write('<?php\n$host = "%s";\n$port = %s;\n$user = "%s";\n$pass = "%s";\n$db_name = "%s";\n' % (
                env.get("KVTEST_MYSQL_HOST", "127.0.0.1"), env["KVTEST_MYSQL_PORT"],
                env.get("KVTEST_MYSQL_USER", "kv"), env.get("KVTEST_MYSQL_PASSWORD", "kvpass"),
                env.get("KVTEST_MYSQL_DATABASE", "cds_servicio")))
        with open(os.path.join(folder, "share", "postgresql.php"), "w") as f:
            f.write("<?php\n$hostpgl = '%s';\n$port = %s;\n$userpgl = '%s';\n$passpgl = '%s';\n$db = '%s';\n" % (
                env.get("KVTEST_PG_HOST", "127.0.0.1"), env["KVTEST_PG_PORT"],
                env.get("KVTEST_PG_USER", "kv"), env.get("KVTEST_PG_PASSWORD", "kvpass"),
                env.get("KVTEST_PG_DATABASE", "logistica")))
        opener = os.path.join(folder, "bin", "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(opener, 0o755)
        self.port = free_port()
        self.log = os.path.join(folder, "server.log")
        self.env = {
            "PATH": os.path.join(folder, "bin") + ":/usr/local/bin:/usr/bin:/bin",
            "HOME": folder,
            "LANG": "C.UTF-8",
            "KVDEV_NETWORK_ROOT": os.path.join(folder, "share"),
            "KVDEV_DRIVE_Z": os.path.join(folder, "z"),
            "KVDEV_RESOURCE_DIR": ROOT,
            "KV_DEVOLUCIONES_PORT": str(self.port),
            "SECRET_KEY": SECRET_KEY,
        }
        if "TZ" in env:
            self.env["TZ"] = env["TZ"]
        self.process = None

    def start(self):
        """Starts the server; when another process took its port since the
        last start (a busy machine hands a freed port out again at once),
        starts it again on a free one."""
        for attempt in range(1, START_ATTEMPTS + 1):
            log_before = os.path.getsize(self.log) if os.path.exists(self.log) else 0
            if self.launch(log_before):
                return
            with open(self.log, "rb") as f:
                f.seek(log_before)
                said = f.read().decode("utf-8", "replace")
            if (CANNOT_LISTEN % self.port) not in said:
                raise DeskFailure("the server ended at start-up on port %d, see %s" % (self.port, self.log))
            if attempt == START_ATTEMPTS:
                raise DeskFailure("%d ports in a row were taken by other processes, the last %d" % (
                    START_ATTEMPTS, self.port))
            taken, self.port = self.port, free_port()
            self.env["KV_DEVOLUCIONES_PORT"] = str(self.port)
            print("crash_kill: port %d was taken by another process; the server starts again on %d" % (
                taken, self.port), flush=True)

    def launch(self, log_before):
        """One start on self.port: True once this very process answers there,
        False when it ended first. Its log lines begin at log_before."""
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([os.path.join(self.app, "devoluciones")], cwd=self.app,
                                            env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        # The probe names this start: whoever else holds the port may answer
        # it too, but only this server writes it into this log.
        probe = "/login?arranque=%d" % self.process.pid
        deadline = time.monotonic() + 15
        while True:
            if self.process.poll() is not None:
                return False
            if Client(self.port).call("GET", probe, timeout=2)[0] != 0:
                with open(self.log, "rb") as f:
                    f.seek(log_before)
                    if probe.encode() in f.read():
                        return True
            if time.monotonic() > deadline:
                self.kill()
                raise DeskFailure("the server did not answer on port %d within 15 s, see %s" % (
                    self.port, self.log))
            time.sleep(0.01)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()


class Client:
    def __init__(self, port, cookie=""):
        self.port, self.cookie = port, cookie

    def call(self, method, path, body=None, content_type="application/json", timeout=30):
        """(status, headers, body bytes); status 0 when the server went away."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {"Cookie": self.cookie} if self.cookie else {}
        if body is not None:
            headers["Content-Type"] = content_type
            body = body if isinstance(body, (bytes, str)) else json.dumps(body)
        try:
            connection.request(method, path, body=body, headers=headers)
            answer = connection.getresponse()
            return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
        except (OSError, http.client.HTTPException):
            return 0, {}, b""
        finally:
            connection.close()

    def login(self):
        status, headers, _ = self.call("POST", "/login", "username=operador&password=clave123",
                                       "application/x-www-form-urlencoded")
        if status != 302 or headers.get("location") != "/":
            raise DeskFailure("the fixture login failed (are the test databases up?)")
        self.cookie = headers["set-cookie"].split(";")[0]


class Stream:
    """The workers' shared book of what was sent and what was acknowledged."""

    def __init__(self, seed):
        self.lock = threading.Lock()
        self.random = random.Random(seed)
        self.sequence = 0
        self.sent_lists = set()      # tokens of every list body sent
        self.acked_lists = {}        # file name -> tokens acknowledged for it
        self.acked_vouchers = []     # (kind, origin, order)
        self.acked_reports = []      # (page name, venta, number)
        self.acknowledged = 0
        self.unexpected = []         # answers other than 200 while the server ran

    def next_token(self, worker):
        with self.lock:
            self.sequence += 1
            return "w%d-%d" % (worker, self.sequence)


def list_body(token, rng):
    """A returns list whose every product name carries the token, its place
    and the number of products, so a torn or mixed file cannot pass."""
    orders, total = [], rng.randint(1, 60)
    per_order = [1 + (k % 3) for k in range(total)]
    products = sum(per_order)
    place = 0
    for k in range(total):
        items = []
        for _ in range(per_order[k]):
            place += 1
            items.append({"codigo": "COD-%d" % place, "nombre": "%s|%d/%d, \"ok\"" % (token, place, products),
                          "cantidad": 1})
        orders.append({"num": k + 1, "orden_compra": "OC-%s-%d" % (token, k + 1), "nombre": "Cliente Ñandú",
                       "user": "user%d" % k, "destino": "RMA" if k % 2 else "STOCK", "estado": "recibido bien",
                       "obs": "", "productos": items})
    return orders


def worker(number, port, cookie, stream, stop):
    client = Client(port, cookie)
    rng = random.Random(stream.random.random())
    named = ["devoluciones-corte-%d-%d.csv" % (number, k) for k in range(3)]
    while not stop.is_set():
        token = stream.next_token(number)
        pick = rng.random()
        what = "save" if pick < 0.35 else "config" if pick < 0.45 else "voucher" if pick < 0.75 else "report"
        if what == "save":
            body = {"orders": list_body(token, rng)}
            if rng.random() < 0.08:
                body["close"] = True
            if rng.random() < 0.3:
                body["filename"] = rng.choice(named)
            with stream.lock:
                stream.sent_lists.add(token)
            status, _, answer = client.call("POST", "/api/save-csv", body)
            if status == 200:
                with stream.lock:
                    stream.acked_lists.setdefault(json.loads(answer)["filename"], set()).add(token)
        elif what == "config":
            status, _, _ = client.call("POST", "/api/config", {"header_text": "Cabecera %s {fecha}" % token})
        elif what == "voucher":
            kind, origin = rng.choice(["devolucion", "cambio"]), rng.choice(["pagina", "ml"])
            body = {"tipo": kind, "origen": origin, "nro_pedido": "K" + token, "nombre": "Cliente " + token,
                    "sku": "S1", "producto": "Producto", "sku_devuelto": "S1", "producto_devuelto": "Producto"}
            status, _, _ = client.call("POST", "/api/generate-pdf", body)
            if status == 200:
                with stream.lock:
                    stream.acked_vouchers.append((kind, origin, "K" + token))
        else:
            body = {"comprador": "Comprador " + token, "precio": "1500", "prod_nombre": "Heladera",
                    "prod_codigo": "H1", "venta": "T" + token}
            status, headers, _ = client.call("POST", "/api/technical-report", body)
            if status == 200:
                page = headers["x-report-filename"]
                with stream.lock:
                    stream.acked_reports.append((page, "T" + token, int(page[3:11])))
        if status == 200:
            with stream.lock:
                stream.acknowledged += 1
        elif status != 0:
            with stream.lock:
                stream.unexpected.append("%s %s answered %d" % (what, token, status))


class Checker:
    def __init__(self, desk, stream):
        self.desk, self.stream = desk, stream
        self.faults = []
        self.files_checked = 0
        self.counter = None
        self.leftover_temporaries = 0
        self.vouchers_seen = self.reports_seen = 0
        self.files_on_disk = 0

    def fault(self, text):
        self.faults.append(text)

    def read(self, path):
        self.files_checked += 1
        with open(path, "rb") as f:
            return f.read()

    def check_list(self, path):
        name = os.path.basename(path)
        data = self.read(path)
        try:
            if not data.startswith(BOM):
                raise ValueError("no byte-order mark (%d bytes)" % len(data))
            records = parse_csv(data[len(BOM):].decode("utf-8"))
            if not records or records[0] != LIST_HEADER:
                raise ValueError("not the list header")
            names = [r[8] for r in records[1:] if len(r) == 9]
            if len(names) != len(records) - 1 or not names:
                raise ValueError("a record without its nine fields")
            token = names[0].split("|")[0]
            expected = ["%s|%d/%d, \"ok\"" % (token, k + 1, len(names)) for k in range(len(names))]
            if names != expected:
                raise ValueError("products of more than one save, or some missing")
            if token not in self.stream.sent_lists:
                raise ValueError("content nobody sent")
            return token
        except (ValueError, UnicodeDecodeError) as e:
            self.fault("list %s is not whole: %s" % (name, e))
            return None

    def check_record(self, path):
        data = self.read(path)
        try:
            if not data.startswith(BOM):
                raise ValueError("no byte-order mark (%d bytes)" % len(data))
            records = parse_csv(data[len(BOM):].decode("utf-8"))
            if len(records) != 2 or records[0] != RECORD_COLUMNS or len(records[1]) != 26:
                raise ValueError("not a header and one row of 26 fields")
            return dict(zip(records[0], records[1]))
        except (ValueError, UnicodeDecodeError) as e:
            self.fault("record %s is not whole: %s" % (os.path.basename(path), e))
            return None

    def check_document(self, path, deep):
        data = self.read(path)
        name = os.path.basename(path)
        if name.lower().endswith(".html") and not data.endswith(b"</html>\n"):
            self.fault("page %s is not whole (%d bytes)" % (name, len(data)))
        if name.lower().endswith(".pdf"):
            if not data.startswith(b"%PDF-") or not data.rstrip().endswith(b"%%EOF"):
                self.fault("PDF %s is not whole (%d bytes)" % (name, len(data)))
            elif deep and subprocess.run(["qpdf", "--check", path], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode not in (0, 3):
                self.fault("PDF %s fails qpdf --check" % name)

    def check(self, since):
        """Checks every file written since `since` (all when None), the
        configuration, the state and what was acknowledged."""
        d = self.desk
        fresh = lambda p: since is None or os.stat(p).st_mtime >= since
        lists, records = {}, {}
        examined = 0
        for folder in (d.exports, d.reports):
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if not os.path.isfile(path):
                    continue
                if name.startswith("."):
                    continue  # a temporary file the kill interrupted; readers never list it
                examined += 1
                if folder == d.exports and name.startswith("devoluciones-") and name.endswith(".csv"):
                    if fresh(path):
                        lists[name] = self.check_list(path)
                elif folder == d.exports and name.startswith("reporte_") and name.endswith(".csv"):
                    if fresh(path):
                        records[name] = self.check_record(path)
                elif folder == d.reports and fresh(path):
                    # qpdf reads each PDF once, when it is new; the last
                    # round over everything looks at the form alone.
                    self.check_document(path, deep=since is not None)

        try:
            config = json.loads(self.read(d.config).decode("utf-8"))
            counter = config.get("reporte_counter") if isinstance(config, dict) else None
            if not isinstance(counter, int):
                raise ValueError("no whole counter")
            if self.counter is not None and counter < self.counter:
                self.fault("the counter went back from %d to %d" % (self.counter, counter))
            self.counter = counter
        except FileNotFoundError:
            pass
        except (ValueError, KeyError, UnicodeDecodeError) as e:
            self.fault("config.json is not whole: %s" % e)

        if os.path.exists(d.state):
            try:
                state = json.loads(self.read(d.state).decode("ascii"))
                if set(state) != {"filename", "status"} or state["status"] not in ("abierto", "cerrado"):
                    raise ValueError(repr(state))
                if not os.path.isfile(os.path.join(d.exports, state["filename"])):
                    self.fault("the state names %s, which is not there" % state["filename"])
            except (ValueError, UnicodeDecodeError) as e:
                self.fault("open_report.json is not whole: %s" % e)

        # What the server acknowledged since the last check (everything at the
        # last check) must all be there.
        with self.stream.lock:
            acked_lists = list(self.stream.acked_lists)
            first_voucher = 0 if since is None else self.vouchers_seen
            first_report = 0 if since is None else self.reports_seen
            vouchers = self.stream.acked_vouchers[first_voucher:]
            reports = self.stream.acked_reports[first_report:]
            self.vouchers_seen += len(vouchers) if since is not None else 0
            self.reports_seen += len(reports) if since is not None else 0
            self.faults.extend(self.stream.unexpected)
            self.stream.unexpected.clear()
        exported = os.listdir(d.exports) if os.path.isdir(d.exports) else []
        by_order = {}
        for n in exported:
            if n.startswith("reporte_") and n.endswith(".csv"):
                by_order.setdefault(n.rsplit("_", 1)[-1][:-4], []).append(n)
        for name in acked_lists:
            if not os.path.isfile(os.path.join(d.exports, name)):
                self.fault("acknowledged list %s is gone" % name)
        for kind, origin, order in vouchers:
            if not os.path.isfile(os.path.join(d.reports, "%s_%s_%s.pdf" % (kind, origin, order))):
                self.fault("acknowledged voucher %s has no PDF" % order)
            found = by_order.get(order, [])
            if len(found) != 1 or not found[0].startswith("reporte_%s_%s_" % (kind, origin)):
                self.fault("acknowledged voucher %s has records %s" % (order, found))
                continue
            row = records.get(found[0]) or self.check_record(os.path.join(d.exports, found[0]))
            if not row:
                continue
            if not os.path.isfile(os.path.join(d.reports, row["archivo_html"])):
                self.fault("acknowledged voucher %s has no HTML copy" % order)
            if self.counter is not None and int(row["proforma"][3:]) >= self.counter:
                self.fault("voucher %s took %s but the counter is %d" % (order, row["proforma"], self.counter))
        for page, venta, number in reports:
            if not os.path.isfile(os.path.join(d.reports, page)):
                self.fault("acknowledged report %s has no page" % page)
            found = by_order.get(venta, [])
            if len(found) != 1 or not found[0].startswith("reporte_reporte_tecnico_"):
                self.fault("acknowledged report %s has records %s" % (page, found))
            if self.counter is not None and number >= self.counter:
                self.fault("report %s was issued but the counter is %d" % (page, self.counter))
        if since is None:
            self.files_on_disk = examined
        self.leftover_temporaries = sum(1 for folder in (d.exports, d.reports, os.path.dirname(d.state), d.app)
                                        if os.path.isdir(folder)
                                        for n in os.listdir(folder) if n.startswith(".") and ".tmp" in n)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "devoluciones"))
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--longest", type=float, default=2.5,
                        help="longest stretch of traffic before a kill, in seconds")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep the server folder for inspection")
    args = parser.parse_args()
    if "KVTEST_MYSQL_PORT" not in os.environ or "KVTEST_PG_PORT" not in os.environ:
        sys.exit("crash_kill: the KVTEST_* variables of the test databases are not set")
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit("crash_kill: no server program at %s; build first" % binary)

    folder = tempfile.mkdtemp(prefix="kvcrash-")
    stream = Stream(seed)
    began = time.monotonic()
    desk = checker = None
    kills = 0
    failure = None
    try:
        desk = Desk(binary, folder)
        checker = Checker(desk, stream)
        cookie = None
        for kill in range(args.kills):
            desk.start()
            if cookie is None:
                login = Client(desk.port)
                login.login()
                cookie = login.cookie
            status, _, _ = Client(desk.port, cookie).call("GET", "/api/ping")
            if status != 200:
                checker.fault("after restart %d the server answered ping with %d" % (kill, status))
            stop = threading.Event()
            workers = [threading.Thread(target=worker, args=(w, desk.port, cookie, stream, stop),
                                        daemon=True)
                       for w in range(args.workers)]
            cycle_began = time.time()
            for t in workers:
                t.start()
            time.sleep(rng.uniform(0.05, args.longest))
            desk.kill()
            kills += 1
            stop.set()
            for t in workers:
                t.join()
            checker.check(cycle_began - 1)
            if checker.faults:
                break
        checker.check(None)
    except (DeskFailure, OSError, subprocess.SubprocessError) as e:
        failure = str(e) or type(e).__name__
    except KeyboardInterrupt:
        failure = "interrupted"
    finally:
        if desk and desk.process and desk.process.poll() is None:
            desk.kill()
        elapsed = time.monotonic() - began
    faults = checker.faults if checker else []
    print("crash safety: %d kills in %.0f s (seed %d), %d requests acknowledged, %d file reads checked, "
          "%d files on disk at the end, %d leftover temporary files, counter at %s" % (
              kills, elapsed, seed, stream.acknowledged, checker.files_checked if checker else 0,
              checker.files_on_disk if checker else 0, checker.leftover_temporaries if checker else 0,
              checker.counter if checker else None))
    for text in faults:
        print("FAULT: " + text)
    if failure:
        print("crash_kill: FAILED, the run could not go on: " + failure)
    if args.keep or faults or failure:
        print("server folder kept: " + folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if faults or failure else 0)


if __name__ == "__main__":
    main()
