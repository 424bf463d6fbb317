#!/bin/bash
# Peak memory and time of the re-syncs against the floor, embedded, then over loopback TCP
# through a private Firebird server (scripts/bench-server.sh) unless BENCH_TCP=0.
#
#   bash scripts/bench-memory.sh [ROUNDS=3] [SIZES=10000,100000,500000] [TABLE=both]
#
# Builds the benchmark in ./build-bench (optimised, with symbols) unless BENCH_BIN names it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-3}
SIZES=${2:-10000,100000,500000}
TABLE=()
[ -n "${3:-}" ] && TABLE=(--table "$3")

if [ -z "${BENCH_BIN:-}" ]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-bench -j2 --target bench_reference_sync >/dev/null
    BENCH_BIN=build-bench/bin/bench_reference_sync
fi

. scripts/bench-server.sh
bench_describe_machine
"$BENCH_BIN" --memory --rounds "$ROUNDS" --sizes "$SIZES" "${TABLE[@]}"
[ "${BENCH_TCP:-1}" = 0 ] && exit 0

trap bench_server_stop EXIT
trap "exit 130" INT TERM
bench_server_start
echo
ISC_PASSWORD=$BENCH_SERVER_PASSWORD "$BENCH_BIN" --memory --server "$BENCH_SERVER" \
    --rounds "$ROUNDS" --sizes "$SIZES" "${TABLE[@]}"
