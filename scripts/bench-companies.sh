#!/bin/bash
# Times whole runs of the headless front end on a demo installation of C companies, one
# company after another (--parallel 1) against the default number side by side, embedded and
# then over loopback TCP through a private Firebird server (scripts/bench-server.sh).
#
#   bash scripts/bench-companies.sh [COMPANIES=4,10] [PRODUCTS=20000] [ROUNDS=5]
#
# Each round starts both sides from the company bases as make-demo wrote them and times, for
# each side, a first run (every generated product new) and a second run (nothing to change);
# the side that goes first alternates from round to round. The ratio is side by side / one
# after another within the round. Each run's run log must end in success.
# BENCH_PARALLEL=N sets the side-by-side side's --parallel (the default when unset);
# BENCH_EMBEDDED=0 or BENCH_TCP=0 leaves a mode out; BENCH_DELAY=MS puts bench_delay_proxy
# (MS of added round-trip time) between the companies and the private server.
# Builds in ./build-bench (optimised, with symbols) unless BENCH_BUILD names a build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
COMPANIES=${1:-4,10}
PRODUCTS=${2:-20000}
ROUNDS=${3:-5}

if [ -z "${BENCH_BUILD:-}" ]; then
    BENCH_BUILD=build-bench
    cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BENCH_BUILD" -j1 --target make-demo synchro-taxes-cli bench_delay_proxy \
        >/dev/null
fi
BIN=$PWD/$BENCH_BUILD/bin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-companies.XXXXXX")
. scripts/bench-server.sh
PROXY_PID=
cleanup() {
    if [ -n "$PROXY_PID" ]; then
        kill "$PROXY_PID" 2>/dev/null || true
        wait "$PROXY_PID" 2>/dev/null || true
    fi
    bench_server_stop
    rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 130" INT TERM

bench_describe_machine

# One run; prints its wall-clock seconds. $1 the demo, $2 the --parallel value ("" for the
# default).
run_once() {
    local demo=$1 parallel=$2 start end
    local option=()
    [ -n "$parallel" ] && option=(--parallel "$parallel")
    start=$EPOCHREALTIME
    SYNCHRO_REGISTRY=$demo/registry.ini "$BIN/synchro-taxes-cli" --package "$demo/MiseAJour" \
        --no-backup "${option[@]}" >"$WORK/run.log" 2>>"$WORK/messages" ||
        { echo "run failed (--parallel ${parallel:-default})" >&2; tail -20 "$WORK/run.log" >&2; exit 1; }
    end=$EPOCHREALTIME
    grep -q "^Synchronisation terminée avec succès.$" "$WORK/run.log" ||
        { echo "run without success" >&2; exit 1; }
    python3 -c "print(f'{$end - $start:.3f}')"
}

# $1 the mode's name, $2 the demo, $3 the prefix that makes a base path a company address.
measure() {
    local mode=$1 demo=$2 prefix=$3 round side
    local one_first=() one_second=() side_first=() side_second=()
    sed -i "s|=\(.*\)/bases/|=${prefix}\1/bases/|" "$demo/Tramex/Marlet.ini"
    for round in $(seq "$ROUNDS"); do
        local order=("1" "${BENCH_PARALLEL:-}")
        [ $((round % 2)) -eq 0 ] && order=("${BENCH_PARALLEL:-}" "1")
        for side in "${order[@]}"; do
            cp "$demo/pristine/"*.fdb "$demo/Tramex/bases/"
            local first second
            first=$(run_once "$demo" "$side")
            second=$(run_once "$demo" "$side")
            if [ "$side" = 1 ]; then
                one_first+=("$first") one_second+=("$second")
            else
                side_first+=("$first") side_second+=("$second")
            fi
        done
        echo "  round $round: one after another ${one_first[-1]} s + ${one_second[-1]} s," \
            "side by side ${side_first[-1]} s + ${side_second[-1]} s"
    done
    sed -i "s|=${prefix}|=|" "$demo/Tramex/Marlet.ini"
    python3 - "$mode" "${one_first[*]}" "${side_first[*]}" "${one_second[*]}" \
        "${side_second[*]}" <<'PY'
import statistics, sys
mode = sys.argv[1]
one_first, side_first, one_second, side_second = [list(map(float, a.split())) for a in sys.argv[2:]]
for name, one, side in (("first run", one_first, side_first), ("second run", one_second, side_second)):
    ratios = sorted(s / o for s, o in zip(side, one))
    print(f"{mode:22} {name:10} side by side / one after another: min {ratios[0]:.2f}  "
          f"median {statistics.median(ratios):.2f}  max {ratios[-1]:.2f}  (medians "
          f"{statistics.median(one):.2f} s and {statistics.median(side):.2f} s)")
PY
}

IFS=, read -r -a counts <<<"$COMPANIES"
for count in "${counts[@]}"; do
    demo=$WORK/demo$count
    "$BIN/make-demo" --fixtures tests/fixtures --products "$PRODUCTS" --companies "$count" \
        "$demo" >/dev/null
    mkdir "$demo/pristine"
    cp "$demo/Tramex/bases/"*.fdb "$demo/pristine/"
done
echo "$PRODUCTS generated products, $ROUNDS rounds"
echo "side by side: --parallel ${BENCH_PARALLEL:-left to its default}"
if [ "${BENCH_EMBEDDED:-1}" = 1 ]; then
    for count in "${counts[@]}"; do
        echo "embedded, $count companies:"
        measure "embedded, $count companies" "$WORK/demo$count" ""
    done
fi
if [ "${BENCH_TCP:-1}" = 1 ]; then
    bench_server_start
    export ISC_PASSWORD=$BENCH_SERVER_PASSWORD
    address=$BENCH_SERVER
    if [ -n "${BENCH_DELAY:-}" ]; then
        coproc PROXY { exec "$BIN/bench_delay_proxy" "${BENCH_SERVER#*/}" "$BENCH_DELAY" \
            "$WORK/turns"; }
        PROXY_PID=$!
        read -r proxy_port <&"${PROXY[0]}"
        address=localhost/$proxy_port
    fi
    for count in "${counts[@]}"; do
        echo "loopback TCP ($address, ${BENCH_DELAY:-0} ms added), $count companies:"
        measure "TCP, $count companies" "$WORK/demo$count" "$address:"
    done
fi
grep -v '^information' "$WORK/messages" >&2 || true
