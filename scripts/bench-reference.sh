#!/bin/bash
# Runs bench_reference_sync embedded, then over loopback TCP through a private Firebird
# server (scripts/bench-server.sh) that it starts and stops.
#
#   bash scripts/bench-reference.sh [ROUNDS=5] [SIZES=20000,100000]
#
# Builds the benchmark in ./build-bench (optimised, with symbols) unless BENCH_BIN names it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
SIZES=${2:-20000,100000}

if [ -z "${BENCH_BIN:-}" ]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-bench -j1 --target bench_reference_sync >/dev/null
    BENCH_BIN=build-bench/bin/bench_reference_sync
fi

. scripts/bench-server.sh
bench_describe_machine
"$BENCH_BIN" --rounds "$ROUNDS" --sizes "$SIZES"

trap bench_server_stop EXIT
trap "exit 130" INT TERM
bench_server_start
echo
ISC_PASSWORD=$BENCH_SERVER_PASSWORD "$BENCH_BIN" --server "$BENCH_SERVER" --rounds "$ROUNDS" \
    --sizes "$SIZES"
