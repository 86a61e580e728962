#!/usr/bin/env bash
# Page faults of a 300 KB download (bench/load/download_faults.py): a stored
# PDF of 300,000 bytes downloaded on a fresh desk with throw-away databases.
#
# Usage: bench/load/download_faults.sh [build-folder]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../lib/desk.sh
source bench/lib/desk.sh
desk_begin faults "${1:-build}"
mkdir -p "$app/data/exports/reportes"
head -c 300000 /dev/urandom >"$app/data/exports/reportes/descarga.pdf"
desk_open
python3 bench/load/download_faults.py "$port" "$server_pid" "$cookie" descarga.pdf "${KV_FAULTS_COUNT:-200}"
