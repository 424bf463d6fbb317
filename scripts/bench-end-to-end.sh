#!/bin/bash
# Times the headless front end's Produit table on a demo installation whose reference base
# holds N generated products, against the bare floor (bench_reference_sync --floor: the same
# rows, one prepared INSERT, one transaction), embedded and then over loopback TCP through a
# private Firebird server (scripts/bench-server.sh).
#
#   bash scripts/bench-end-to-end.sh [N=100000] [ROUNDS=3]
#
# Each round starts from the demo's company bases as make-demo wrote them and runs the front
# end twice (first run: every generated product new; second run: every row already there and
# unchanged) and the floor once, the floor first in odd rounds. The Produit table's time is
# read from the run log: the moment its line "Synchronisation de la table Produit" arrives on
# stdout to the moment the next table's line arrives.
# Builds in ./build-bench (optimised, with symbols) unless BENCH_BUILD names a build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-100000}
ROUNDS=${2:-3}

if [ -z "${BENCH_BUILD:-}" ]; then
    BENCH_BUILD=build-bench
    cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BENCH_BUILD" -j1 --target make-demo synchro-taxes-cli bench_reference_sync \
        >/dev/null
fi
BIN=$PWD/$BENCH_BUILD/bin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-end-to-end.XXXXXX")
. scripts/bench-server.sh
cleanup() {
    bench_server_stop
    rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 130" INT TERM

bench_describe_machine
"$BIN/make-demo" --fixtures tests/fixtures --products "$N" "$WORK/demo" >/dev/null
DEMO=$WORK/demo
BASES=$DEMO/Tramex/bases
mkdir "$WORK/pristine"
cp "$BASES"/*.fdb "$WORK/pristine/"
PRODUCTS=$(echo "SELECT COUNT(*) FROM PRODUIT WHERE PRTCODE_TYPEPRODUIT<>'HOR';" |
    isql-fb -q "$DEMO/MiseAJour/IBRivo.GDB" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
echo "demo: $PRODUCTS reference products ($N generated), $ROUNDS rounds"

# Seconds between the Produit line and the next line of a timestamped run log.
produit_seconds() {
    awk '/Synchronisation de la table Produit$/ {start = $1; next}
         start != "" {printf "%.3f\n", $1 - start; exit}' "$1"
}

# One run of the front end on the demo; its log lines prefixed with their arrival time.
run_front_end() {
    local log=$1
    SYNCHRO_REGISTRY=$DEMO/registry.ini "$BIN/synchro-taxes-cli" --package "$DEMO/MiseAJour" \
        --no-backup 2>>"$WORK/messages" | while IFS= read -r line; do
        printf '%s %s\n' "$EPOCHREALTIME" "$line"
    done >"$log"
}

# The company base as make-demo wrote it, with the column a run adds to PRODUIT and without
# its products: the floor's INSERT meets the table a first run fills.
floor_base() {
    cp "$WORK/pristine/societe1.fdb" "$WORK/floor.fdb"
    printf '%s\n' "ALTER TABLE PRODUIT ADD PRT_TYPEVITI INTEGER DEFAULT 0;" "COMMIT;" \
        "DELETE FROM PRODUIT;" "COMMIT;" "SELECT COUNT(*) FROM PRODUIT;" |
        isql-fb -q "$WORK/floor.fdb" >/dev/null
}

run_floor() {
    local seconds rows
    read -r seconds rows < <("$BIN/bench_reference_sync" --floor Produit \
        "$DEMO/MiseAJour/IBRivo.GDB" "$1")
    [ "$rows" = "$PRODUCTS" ] || { echo "the floor inserted $rows rows" >&2; exit 1; }
    echo "$seconds"
}

# One mode: $1 its name, $2 the prefix that makes a base path a company address.
measure() {
    local mode=$1 prefix=$2 round first second floor
    local firsts=() seconds=() floors=()
    sed -i "s|=\(.*\)/bases/|=${prefix}\1/bases/|" "$DEMO/Tramex/Marlet.ini"
    for round in $(seq "$ROUNDS"); do
        cp "$WORK/pristine/"*.fdb "$BASES/"
        floor_base
        if [ $((round % 2)) -eq 1 ]; then floor=$(run_floor "$prefix$WORK/floor.fdb"); fi
        run_front_end "$WORK/first.log"
        run_front_end "$WORK/second.log"
        if [ $((round % 2)) -eq 0 ]; then floor=$(run_floor "$prefix$WORK/floor.fdb"); fi
        first=$(produit_seconds "$WORK/first.log")
        second=$(produit_seconds "$WORK/second.log")
        [ -n "$first" ] && [ -n "$second" ] ||
            { echo "no Produit line in the run log" >&2; cat "$WORK/first.log" >&2; exit 1; }
        firsts+=("$first") seconds+=("$second") floors+=("$floor")
        echo "  round $round: floor $floor s, first run $first s, second run $second s"
    done
    sed -i "s|=${prefix}|=|" "$DEMO/Tramex/Marlet.ini"
    python3 - "$mode" "${floors[*]}" "${firsts[*]}" "${seconds[*]}" <<'EOF'
import statistics, sys
mode, floors, firsts, seconds = sys.argv[1], *[list(map(float, a.split())) for a in sys.argv[2:]]
for name, times in (("first run", firsts), ("second run", seconds)):
    ratios = sorted(t / f for t, f in zip(times, floors))
    print(f"{mode:9} Produit {name:10} / floor: min {ratios[0]:.2f}  median "
          f"{statistics.median(ratios):.2f}  max {ratios[-1]:.2f}  "
          f"(median {statistics.median(times):.2f} s, floor {statistics.median(floors):.2f} s)")
EOF
}

echo "embedded:"
measure embedded ""
bench_server_start
echo "over TCP ($BENCH_SERVER):"
export ISC_PASSWORD=$BENCH_SERVER_PASSWORD
measure TCP "$BENCH_SERVER:"
grep -v '^information' "$WORK/messages" >&2 || true
