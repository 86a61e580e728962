#!/usr/bin/env bash
# The load scenario: throw-away databases, the server in a temporary folder
# with 500 returns lists on disk, one logged-in session, wrk running
# bench/load/mix.lua (ping, catalogue, save of the open list, history) for 60
# seconds at 64 connections, and the server's resident memory sampled every
# second. Prints wrk's figures, the error answers (there must be none), the
# memory samples and how far memory moved from the 10th second to the end.
#
# Usage: bench/load/run.sh [build-folder]            (default: build)
# Settings (environment):
#   KV_LOAD_DURATION=60 KV_LOAD_CONNECTIONS=64 KV_LOAD_THREADS=4 KV_LOAD_LISTS=500
#   KV_LOAD_TOUR=1            call every route once (bench/load/tour.sh) before the mix
#   KV_LOAD_SERVER_ENV="A=1 B=2"  extra environment for the server (sanitizer options)
#   KV_LOAD_RESULTS=file      also write the figures as key=value lines there
# Exits non-zero on an error answer, a socket error, a failed tour step, or a
# sanitizer report in the server's log (the server is stopped with SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${KV_LOAD_DURATION:-60}
connections=${KV_LOAD_CONNECTIONS:-64}
threads=${KV_LOAD_THREADS:-4}
lists=${KV_LOAD_LISTS:-500}

command -v wrk >/dev/null || { echo "load: wrk is missing (scripts/bootstrap installs it)" >&2; exit 2; }

sampler_pid=""
desk_on_end() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
}
# shellcheck source=../lib/desk.sh
source bench/lib/desk.sh
desk_begin load "${1:-build}"
python3 bench/load/seed_lists.py "$app/data/exports" "$lists"
# shellcheck disable=SC2086
desk_open ${KV_LOAD_SERVER_ENV:-}

failed=0
if [ "${KV_LOAD_TOUR:-0}" = 1 ]; then
  bench/load/tour.sh "$port" "$cookie" "$app/data/exports" || failed=1
fi

# One sample a second: seconds since the start of wrk, resident KiB.
: >"$work/rss"
(
  s=0
  while kill -0 "$server_pid" 2>/dev/null; do
    echo "$s $(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status")" >>"$work/rss"
    sleep 1
    s=$((s + 1))
  done
) &
sampler_pid=$!

echo "--- wrk -t$threads -c$connections -d${duration}s, $lists lists on disk"
KV_LOAD_COOKIE=$cookie wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 30s --latency \
  -s bench/load/mix.lua "http://127.0.0.1:$port" 2>"$work/wrk.err" | tee "$work/wrk.out" |
  grep -E 'Requests/sec|requests in|Non-2xx|Socket errors|^sent|^answers|^latency'
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
if [ -s "$work/wrk.err" ]; then sed 's/^/wrk: /' "$work/wrk.err"; failed=1; fi
grep -q 'error answers: 0, socket errors: connect 0 read 0 write 0 timeout 0' "$work/wrk.out" || failed=1

echo "--- resident memory (KiB), one sample a second"
awk '{printf "%s%3ds %6d", (NR % 6 == 1 ? "" : "   "), $1, $2} NR % 6 == 0 {print ""} END {print ""}' "$work/rss"
python3 - "$work/rss" "$duration" "$work/wrk.out" "${KV_LOAD_RESULTS:-}" <<'PY'
import re, sys
samples = [tuple(map(int, line.split())) for line in open(sys.argv[1]) if len(line.split()) == 2]
duration = int(sys.argv[2])
late = [kib for second, kib in samples if 10 <= second <= duration]
wrk = open(sys.argv[3]).read()
rps = re.search(r"Requests/sec:\s+([\d.]+)", wrk)
lat = re.search(r"latency: p50 ([\d.]+) ms, p99 ([\d.]+) ms", wrk)
figures = {"requests_per_s": rps.group(1) if rps else "", "p50_ms": lat.group(1) if lat else "",
           "p99_ms": lat.group(2) if lat else ""}
if late:
    figures.update(rss_start_kib=samples[0][1], rss_10s_kib=late[0], rss_end_kib=late[-1],
                   rss_min_late_kib=min(late), rss_max_late_kib=max(late))
    print(f"from 10 s to the end: {late[0]} -> {late[-1]} KiB (min {min(late)}, max {max(late)}, "
          f"change {late[-1] - late[0]:+d} KiB, {100.0 * (late[-1] - late[0]) / late[0]:+.1f} %)")
if sys.argv[4]:
    with open(sys.argv[4], "w") as out:
        for key, value in figures.items():
            out.write(f"{key}={value}\n")
PY

# A graceful end lets a sanitizer build report what it found.
kill -TERM "$server_pid" 2>/dev/null || true
for _ in $(seq 1 600); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$server_pid" 2>/dev/null || true
server_pid=""
if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/server.log"; then
  echo "--- sanitizer report of the server"
  grep -E -A40 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/server.log" | head -200
  failed=1
fi
if [ "$failed" != 0 ]; then echo "load: FAILED"; exit 1; fi
echo "load: ok"
