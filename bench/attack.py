#!/usr/bin/env python3
"""The attack sequence against a running server, in one go.

Usage: bench/attack.py PORT PID COOKIE [--after SECONDS] [--history-file NAME]

Runs, one after the other, what clients without a session and one logged-in
client can throw at the server, while a logged-in operator asks for /api/ping
and saves a small list once a second. Each step's peak resident memory is the
kernel's own high-water mark (VmHWM of PID, reset before the step through
/proc/PID/clear_refs), so no peak between two samples is missed. Prints, per
step, the answers, the peak and the slowest operator answer (only for steps
during which the operator asked at least once); then the resident memory
before, at the peak of the steps without a session, at the peak of all, and
SECONDS (60) after the last step. NAME is a stored list of 5,000 orders that
the many-reads step asks for 40 times at once. Standard library only.
"""
import json
import socket
import sys
import threading
import time
import resource

PORT, PID, COOKIE = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
AFTER = int(sys.argv[sys.argv.index("--after") + 1]) if "--after" in sys.argv else 60
HISTORY_FILE = sys.argv[sys.argv.index("--history-file") + 1] if "--history-file" in sys.argv else None
MiB = 1024 * 1024

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))


def exchange(request, timeout):
    """One request on a connection of its own, and the answer until the server closes it."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        s.sendall(request)
        parts = []
        while True:
            part = s.recv(262144)
            if not part:
                return b"".join(parts)
            parts.append(part)


def status_kib(field):
    with open(f"/proc/{PID}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def rss_kib():
    return status_kib("VmRSS")


class Peak:
    """The kernel's high-water mark of the server's resident memory."""

    def __init__(self):
        self.resettable = True
        self.highest = 0

    def reset(self):
        """From now on VmHWM is the peak of what follows (a lifetime peak where it cannot be reset)."""
        try:
            with open(f"/proc/{PID}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            self.resettable = False

    def read(self):
        kib = status_kib("VmHWM")
        self.highest = max(self.highest, kib)
        return kib


class Operator(threading.Thread):
    """A logged-in operator: a ping and a small save every second."""

    LIST = json.dumps({"orders": [{"num": 1, "orden_compra": "2000000001", "nombre": "Cliente", "user": "C1",
                                   "destino": "STOCK", "estado": "recibido bien", "obs": "",
                                   "productos": [{"codigo": "A1", "nombre": "Auriculares", "cantidad": 1,
                                                  "sku": "S1", "codigo_proveedor": "MLA1"}]}]}).encode()

    def __init__(self):
        super().__init__(daemon=True)
        self.slowest = 0.0
        self.failures = 0
        self.asked = 0
        self.running = True

    def ask(self, method, path, body=b""):
        start = time.time()
        try:
            head = (f"{method} {path} HTTP/1.1\r\nHost: x\r\nCookie: {COOKIE}\r\nConnection: close\r\n"
                    f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
            ok = exchange(head + body, timeout=30).startswith(b"HTTP/1.1 200")
        except OSError:
            ok = False
        self.slowest = max(self.slowest, time.time() - start)
        self.asked += 1
        if not ok:
            self.failures += 1

    def run(self):
        while self.running:
            self.ask("GET", "/api/ping")
            self.ask("POST", "/api/save-csv", self.LIST)
            time.sleep(1)

    def reset(self):
        self.slowest, self.failures, self.asked = 0.0, 0, 0


def client(head, body_bytes=0, piece=b"a" * 65536, chunked=False, hold=0.0, results=None):
    """One connection: the head, then the body until answered; keeps it open `hold` seconds."""
    status = 0
    try:
        s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        s.sendall(head)
        s.setblocking(False)
        sent, answer = 0, b""
        chunk = (b"%x\r\n" % len(piece)) + piece + b"\r\n" if chunked else piece
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                part = s.recv(65536)
                if not part:
                    break
                answer += part
                if b"\r\n" in answer:
                    break
            except BlockingIOError:
                pass
            if sent < body_bytes:
                try:
                    s.send(chunk)
                    sent += len(piece)
                except BlockingIOError:
                    time.sleep(0.001)
                except OSError:
                    break
            else:
                time.sleep(0.005)
        if answer.startswith(b"HTTP/1.1 "):
            status = int(answer[9:12])
        if hold:
            time.sleep(hold)
        s.close()
    except OSError:
        status = -1
    if results is not None:
        results.append(status)


def source(i):
    """The loopback address of the i-th client of a large crowd: 200 to an address, as many
    clients would come (one address holds at most a share of the server's connections)."""
    group = i // 200
    return (f"127.0.{1 + group // 250}.{1 + group % 250}", 0)


def connect_from(i, timeout=5):
    return socket.create_connection(("127.0.0.1", PORT), timeout=timeout, source_address=source(i))


def at_once(n, one):
    """one() on n threads started together; back when all have ended."""
    threads = [threading.Thread(target=one) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def crowd(n, **kwargs):
    results = []
    at_once(n, lambda: client(**kwargs, results=results))
    return results


def open_unfinished_headers(n, first=0):
    """n connections (clients first, first + 1, ...) that each send 60 KiB of a header block
    that never ends; fewer when the machine runs out of connections."""
    socks = []
    block = b"GET /api/ping HTTP/1.1\r\nHost: x\r\nX-Relleno: " + b"r" * (60 * 1024)
    for i in range(first, first + n):
        try:
            s = connect_from(i)
            s.setblocking(False)
            try:
                s.send(block)
            except BlockingIOError:
                pass
            socks.append(s)
        except OSError:
            break
    return socks


def unfinished_headers(n, hold):
    """n unfinished header blocks held `hold` s; then what each connection was answered."""
    socks = open_unfinished_headers(n)
    time.sleep(hold)
    statuses = []
    for s in socks:
        try:
            answer = s.recv(64)
            statuses.append(int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else 0)
        except (BlockingIOError, OSError):
            statuses.append(0)
        s.close()
    return statuses


def held_login_bodies(n, hold):
    """n login forms sent but for their last byte, then nothing."""
    results = []
    body = b"username=x&password=" + b"y" * 4000
    head = (b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body))
    def one():
        try:
            s = socket.create_connection(("127.0.0.1", PORT), timeout=hold + 30)
            s.sendall(head + body[:-1])
            answer = s.recv(64)
            results.append(int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else 0)
            s.close()
        except OSError:
            results.append(-1)
    at_once(n, one)
    return results


def never_reading(n, requests, hold):
    """n connections that each send `requests` GETs of the page at once and never read an answer."""
    burst = b"GET /static/index.html HTTP/1.1\r\nHost: x\r\n\r\n" * requests
    socks = []
    for i in range(n):
        try:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind(source(i))
            s.connect(("127.0.0.1", PORT))
            s.setblocking(False)
            try:
                s.send(burst)
            except (BlockingIOError, OSError):
                pass
            socks.append(s)
        except OSError:
            break
    return socks


def pipelining(n, requests, hold, unfinished=0):
    """never_reading beside `unfinished` header blocks that never end, held `hold` s."""
    others = open_unfinished_headers(unfinished, first=100000)
    socks = never_reading(n, requests, hold)
    time.sleep(hold)
    statuses = ["open"] * len(socks)
    for s in socks + others:
        s.close()
    return statuses + ["unfinished"] * len(others)


def many_reads(n, name):
    """n reads at once of one stored list, each on its own connection."""
    results = []
    def one():
        status = 0
        try:
            answer = exchange(f"GET /api/history/{name} HTTP/1.1\r\nHost: x\r\nCookie: {COOKIE}\r\n"
                              f"Connection: close\r\n\r\n".encode(), timeout=60)
            if answer.startswith(b"HTTP/1.1 "):
                status = int(answer[9:12])
        except OSError:
            status = -1
        results.append(status)
    at_once(n, one)
    return results


def list_of_bytes(n):
    parts, size, i = [], 12, 1
    while size + 400 < n:
        o = ('{"num":%d,"orden_compra":"%d","nombre":"Cliente Numero %d","user":"USUARIO%d","destino":"STOCK",'
             '"estado":"recibido bien","obs":"","productos":[{"codigo":"SKU-%d","nombre":"Auriculares inalambricos,'
             ' modelo Pro","cantidad":1,"sku":"S%d","codigo_proveedor":"MLA%d"}]}'
             % (i, 2000000000 + i, i, i, i, i, 2000000000 + i))
        parts.append(o)
        size += len(o) + 1
        i += 1
    return ('{"orders":[' + ",".join(parts) + "]}").encode()


def tally(results):
    out = {}
    for r in results:
        out[r] = out.get(r, 0) + 1
    return ", ".join(f"{k}: {v}" for k, v in sorted(out.items()))


def login_head(length=None):
    framing = b"Transfer-Encoding: chunked" if length is None else b"Content-Length: %d" % length
    return b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" + framing + b"\r\n\r\n"


def session_head(route, length):
    return (f"POST {route} HTTP/1.1\r\nHost: x\r\nCookie: {COOKIE}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


empty_fields = b"a&" * 32768
big_list = list_of_bytes(6 * MiB - 1024)

steps_open = [
    ("32 login forms of 4 MiB", lambda: crowd(32, head=login_head(4 * MiB), body_bytes=4 * MiB, piece=empty_fields, hold=2)),
    ("32 chunked login forms of 4 MiB", lambda: crowd(32, head=login_head(), body_bytes=4 * MiB, piece=empty_fields,
                                                      chunked=True, hold=2)),
    ("32 static files with 4 MiB bodies", lambda: crowd(32, head=b"GET /static/css/style.css HTTP/1.1\r\nHost: x\r\n"
                                                        b"Content-Length: 4194304\r\n\r\n", body_bytes=4 * MiB, hold=2)),
    ("one login form of 19 MiB", lambda: crowd(1, head=login_head(19 * MiB), body_bytes=19 * MiB, piece=empty_fields)),
    ("256 MiB of chunk extension", lambda: crowd(1, head=login_head() + b"1;x=", body_bytes=256 * MiB)),
    ("2,000 login forms of 256 KiB", lambda: [r for _ in range(20) for r in
                                              crowd(100, head=login_head(256 * 1024), body_bytes=256 * 1024,
                                                    piece=empty_fields[:65536])]),
    ("200 login forms held one byte short", lambda: held_login_bodies(200, 30)),
    ("3,000 unfinished header blocks of 60 KiB", lambda: unfinished_headers(3000, 5)),
    ("4,000 clients pipelining 60 GETs of the page, never reading (held 20 s)",
     lambda: pipelining(4000, 60, 20)),
    ("the same beside 700 unfinished header blocks of 60 KiB (held 20 s)",
     lambda: pipelining(4000, 60, 20, unfinished=700)),
]
steps_session = ([
    ("40 reads at once of a stored list of 5,000 orders", lambda: many_reads(40, HISTORY_FILE)),
] if HISTORY_FILE else []) + [
    ("four list bodies of 19 MiB", lambda: crowd(4, head=session_head("/api/download-csv", 19 * MiB),
                                                body_bytes=19 * MiB)),
    ("eight lists of 6 MiB at once", lambda: crowd(8, head=session_head("/api/download-csv", len(big_list)) + big_list)),
    ("32 lists of 6 MiB at once", lambda: crowd(32, head=session_head("/api/report-text", len(big_list)) + big_list)),
]

peak = Peak()
operator = Operator()
time.sleep(0.5)
before = rss_kib()
operator.start()
print(f"resident before: {before / 1024:.0f} MiB")
open_peak = 0
for group, steps in (("without a session", steps_open), ("with a session", steps_session)):
    for name, step in steps:
        peak.reset()
        operator.reset()
        start = time.time()
        results = step()
        step_peak = peak.read()
        asked = operator.asked
        seen = (f"slowest operator answer {operator.slowest * 1000:.0f} ms, failures {operator.failures}"
                if asked else "operator not measured (the step ended before its next request)")
        took = time.time() - start
        time.sleep(5)
        print(f"{name}: answers {tally(results)}; peak {step_peak / 1024:.0f} MiB, "
              f"{rss_kib() / 1024:.0f} MiB 5 s after; {seen}; {took:.1f} s")
        if group == "without a session":
            open_peak = max(open_peak, step_peak)
all_peak = peak.highest
if not peak.resettable:
    print("(VmHWM could not be reset: every peak above is the peak since the server started)")
operator.running = False
end = time.time()
time.sleep(AFTER)
after = rss_kib()
print(f"resident before {before / 1024:.0f} MiB; peak without a session {open_peak / 1024:.0f} MiB; "
      f"peak of all {all_peak / 1024:.0f} MiB; {AFTER} s after the last step {after / 1024:.0f} MiB")
