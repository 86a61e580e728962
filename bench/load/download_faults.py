#!/usr/bin/env python3
"""Page faults and time of one download, measured over HTTP.

Usage: bench/load/download_faults.py PORT PID COOKIE NAME [COUNT]

Downloads the stored document NAME (GET /api/report-file/NAME) COUNT (200)
times, one after the other on a kept-alive connection, after 20 calls to warm
up; prints the server's minor page faults per download (from /proc/PID/stat)
and the median time of a download. Standard library only.
"""
import socket
import statistics
import sys
import time

PORT, PID, COOKIE = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
NAME = sys.argv[4]
COUNT = int(sys.argv[5]) if len(sys.argv) > 5 else 200


def minor_faults():
    with open(f"/proc/{PID}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


head = f"GET /api/report-file/{NAME} HTTP/1.1\r\nHost: x\r\nCookie: {COOKIE}\r\n\r\n".encode()
s = socket.create_connection(("127.0.0.1", PORT))


def download():
    s.sendall(head)
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    header, rest = data.split(b"\r\n\r\n", 1)
    length = int([l for l in header.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    while len(rest) < length:
        rest += s.recv(262144)
    assert header.startswith(b"HTTP/1.1 200"), header
    return length


for _ in range(20):
    size = download()
times = []
start = minor_faults()
for _ in range(COUNT):
    t = time.perf_counter()
    download()
    times.append(time.perf_counter() - t)
faults = minor_faults() - start
print(f"download of {size} bytes: {faults / COUNT:.1f} minor page faults each, "
      f"median {statistics.median(times) * 1000:.2f} ms, over {COUNT}")
