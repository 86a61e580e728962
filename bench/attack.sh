#!/usr/bin/env bash
# The attack sequence in one go (bench/attack.py): clients without a session
# (large and chunked login and static bodies, a 19 MiB login form, 256 MiB of
# chunk extension, 2,000 login forms of 256 KiB, 200 login forms held one byte
# short, 3,000 unfinished header blocks of 60 KiB, 4,000 clients pipelining 60
# GETs of the page and never reading, alone and beside 700 unfinished header
# blocks), then one logged-in client (40 reads at once of a stored list of
# 5,000 orders, four 19 MiB bodies, 8 and 32 lists of 6 MiB at once), while a
# logged-in operator pings and saves once a second. Prints each step's
# answers, peak resident memory (the kernel's high-water mark) and slowest
# operator answer, and the resident memory before, at the peaks and a minute
# after.
#
# Usage: bench/attack.sh [build-folder]     (default: build)
#   KV_ATTACK_AFTER=60   seconds to wait before the last reading
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/desk.sh
source bench/lib/desk.sh
desk_begin attack "${1:-build}"
# One stored list of 5,000 orders (0.6 MB) for the many-reads step.
python3 bench/load/seed_lists.py "$app/data/exports" 1 5000
history_file=$(basename "$(ls "$app"/data/exports/*.csv)")
desk_open

python3 bench/attack.py "$port" "$server_pid" "$cookie" --after "${KV_ATTACK_AFTER:-60}" \
  --history-file "$history_file"
echo "--- the server's warnings"
grep -v '^INFO:http:' "$work/server.log" | sort | uniq -c | sort -rn | head -10

kill -TERM "$server_pid"
for _ in $(seq 1 150); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then echo "attack: the server did not stop on SIGTERM"; exit 1; fi
status=0
wait "$server_pid" || status=$?
server_pid=""
echo "attack: the server stopped on SIGTERM with status $status"
[ "$status" = 0 ]
