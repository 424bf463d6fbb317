#!/bin/bash
# Times a company's synchronisation over a network: the headless front end against what a
# database administrator would write instead, an isql script of `UPDATE OR INSERT` of the same
# rows, 80 rows to an `EXECUTE BLOCK` or one statement per row, on the same private Firebird
# server (scripts/bench-server.sh) reached through a delaying proxy on loopback
# (bench_delay_proxy: a fixed delay each way, the request/response turns it forwards counted).
#
#   bash scripts/bench-network.sh [N=20000] [ROUNDS=3] [DELAYS="0 1 10"]
#
# N generated products in the demo's reference base; DELAYS the added round-trip times in ms.
# Only the demo's first company (the one that receives reference tables) is processed, its
# base reached through the proxy; the reference base stays local, as the updater's copy is.
# Per delay and round the three sides run in turn, the order reversed from round to round,
# each on fresh copies of the bases: a first sync (the products new), then a re-sync on what
# that left (the front end: nothing changed; the scripts update every row again). Printed per
# side: the company's time and, for the front end, its Produit table's time, min/median/max over
# the rounds, the ratio to the block script in the same round, and the turns per company.
# The per-row script makes two turns a row, minutes a run: it runs in the first PER_ROW_ROUNDS
# rounds only (default 1), and not above PER_ROW_MAX_MS of delay (default 1).
# Builds in ./build-bench (optimised, with symbols) unless BENCH_BUILD names a build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-20000}
ROUNDS=${2:-3}
DELAYS=${3:-"0 1 10"}
PER_ROW_MAX_MS=${PER_ROW_MAX_MS:-1}
PER_ROW_ROUNDS=${PER_ROW_ROUNDS:-1}

if [ -z "${BENCH_BUILD:-}" ]; then
    BENCH_BUILD=build-bench
    cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BENCH_BUILD" -j1 --target make-demo synchro-taxes-cli bench_delay_proxy \
        >/dev/null
fi
BIN=$PWD/$BENCH_BUILD/bin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-network.XXXXXX")
export FIREBIRD_LOCK=$WORK/lock
mkdir "$FIREBIRD_LOCK"
. scripts/bench-server.sh
PROXY_PID=
stop_proxy() {
    if [ -n "$PROXY_PID" ]; then
        kill "$PROXY_PID" 2>/dev/null || true
        wait "$PROXY_PID" 2>/dev/null || true
        PROXY_PID=
    fi
}
cleanup() {
    stop_proxy
    bench_server_stop
    rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 130" INT TERM

bench_describe_machine
"$BIN/make-demo" --fixtures tests/fixtures --products "$N" "$WORK/demo" >/dev/null
DEMO=$WORK/demo
BASES=$DEMO/Tramex/bases
INI=$DEMO/Tramex/Marlet.ini
COMPANY=$(sed -n '/^\[society\]/,/^$/ {/=/ {s/=.*//; p; q}}' "$INI" | tr -d '\r')
# The first company alone.
sed -i '/^\[society\]/,/^\r\?$/ {/=/ {/societe1\.fdb/! d}}' "$INI"
mkdir "$WORK/pristine"
cp "$BASES/societe1.fdb" "$WORK/pristine/"
PRODUCTS=$(echo "SELECT COUNT(*) FROM PRODUIT WHERE PRTCODE_TYPEPRODUIT<>'HOR';" |
    isql-fb -q "$DEMO/MiseAJour/IBRivo.GDB" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
echo "demo: $PRODUCTS reference products ($N generated), company \"$COMPANY\", $ROUNDS rounds"

# The scripts' rows: the rule's columns, read as the front end reads them (a null text as an
# empty one, a null number as 0), as literals.
text() { echo "'''' || REPLACE(COALESCE($1, ''), '''', '''''') || ''''"; }
number() { echo "COALESCE($1, 0)"; }
COLUMNS="PRTCODEPRODUIT PRTCODE_COULEUR PRTCODE_TYPEPRODUIT PRTCODE_SOUSFAMILLE PRTCODE_REGION
 PRTCODE_NOMENCLATURE PRTCODE_COMITE PRTCODE_INTERPROF PRTCODE_FAMILLE PRTDESIGNATION
 PRTCODE_NOMCEEGRANDVOLUME PRTNOMCEECOEFGRANDVOLUME PRTCREATEDBYUSER PRTEBACCHUS
 PRTCODE_NOMCEEVOLUMEINTERMED PRTNOMCEECOEFVOLUMEINTERMED PRTCODE_CANA PRT_TYPEVITI"
values=
for column in $COLUMNS; do
    case $column in
    PRTNOMCEECOEF* | PRTCREATEDBYUSER | PRT_TYPEVITI) value=$(number "$column") ;;
    *) value=$(text "$column") ;;
    esac
    values="${values:+$values || ',' || }$value"
done
{
    echo "SET HEADING OFF;"
    echo "SELECT 'UPDATE OR INSERT INTO PRODUIT ($(echo $COLUMNS | sed 's/ /, /g')) VALUES (' ||"
    echo "  $values || ') MATCHING (PRTCODEPRODUIT);'"
    echo "FROM PRODUIT WHERE PRTCODE_TYPEPRODUIT<>'HOR';"
} >"$WORK/generate.sql"
isql-fb -q -ch WIN1252 -i "$WORK/generate.sql" "$DEMO/MiseAJour/IBRivo.GDB" | sed 's/ *$//' |
    grep -av '^$' >"$WORK/rows.sql"
[ "$(wc -l <"$WORK/rows.sql")" = "$PRODUCTS" ] || { echo "the script misses rows" >&2; exit 1; }
{
    echo "SET TERM ^ ;"
    awk '(NR - 1) % 80 == 0 {if (NR > 1) print "END^"; print "EXECUTE BLOCK AS BEGIN"}
         {print $0} END {print "END^"}' "$WORK/rows.sql"
    echo "SET TERM ; ^"
    echo "COMMIT;"
} >"$WORK/block.sql"
{
    cat "$WORK/rows.sql"
    echo "COMMIT;"
} >"$WORK/per-row.sql"
# The scripts' base: the company as the front end leaves its structure, without products.
cp "$WORK/pristine/societe1.fdb" "$WORK/pristine/script.fdb"
printf '%s\n' "ALTER TABLE PRODUIT ADD PRT_TYPEVITI INTEGER DEFAULT 0;" "COMMIT;" \
    "DELETE FROM PRODUIT;" "COMMIT;" | isql-fb -q "$WORK/pristine/script.fdb" >/dev/null 2>&1 ||
    true

bench_server_start
export ISC_USER=SYSDBA ISC_PASSWORD=$BENCH_SERVER_PASSWORD
SERVER_PORT=${BENCH_SERVER#*/}
COUNTS=$WORK/turns

# Waits until the proxy has seen every connection end, then prints its turns.
turns() {
    local tries total= open=
    for tries in $(seq 400); do
        # Rewritten by the proxy as it goes: an empty read is tried again.
        read -r total open <"$COUNTS" || true
        [ "$open" = 0 ] && [ -n "$total" ] && break
        sleep 0.05
    done
    [ "$open" = 0 ] || { echo "the proxy still holds connections" >&2; exit 1; }
    echo "$total"
}

# One run of the front end: "seconds produit_seconds turns".
run_front_end() {
    local before log=$WORK/front.log
    before=$(turns)
    SYNCHRO_REGISTRY=$DEMO/registry.ini "$BIN/synchro-taxes-cli" --package "$DEMO/MiseAJour" \
        --no-backup 2>>"$WORK/messages" | while IFS= read -r line; do
        printf '%s %s\n' "$EPOCHREALTIME" "$line"
    done >"$log"
    awk -v turns=$(($(turns) - before)) '
        /Gestion de la société/ {start = $1}
        /Synchronisation de la table Produit$/ {produit = $1; next}
        produit != "" && !produit_end {produit_end = $1}
        {last = $1}
        END {printf "%.3f %.3f %d\n", last - start, produit_end - produit, turns}' "$log"
    grep -q "Il y a eu des problèmes" "$log" && { cat "$log" >&2; exit 1; }
    return 0
}

# One run of a script on a base: "seconds turns".
run_script() {
    local before start end
    before=$(turns)
    start=$EPOCHREALTIME
    isql-fb -q -b -ch WIN1252 -i "$1" "localhost/$PROXY_PORT:$2" >/dev/null
    end=$EPOCHREALTIME
    echo "$(echo "$end - $start" | bc) $(($(turns) - before))"
}

check_products() {
    local count
    count=$(echo "SELECT COUNT(*) FROM PRODUIT WHERE PRTCODE_TYPEPRODUIT<>'HOR';" |
        isql-fb -q "localhost/$SERVER_PORT:$1" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
    [ "$count" = "$PRODUCTS" ] || { echo "$1 holds $count products" >&2; exit 1; }
}

side_front_end() {
    cp "$WORK/pristine/societe1.fdb" "$BASES/societe1.fdb"
    echo "front_first $(run_front_end)" >>"$RESULTS"
    echo "front_again $(run_front_end)" >>"$RESULTS"
    check_products "$BASES/societe1.fdb"
}

side_script() {
    local name=$1 script=$2 base=$WORK/script.fdb
    cp "$WORK/pristine/script.fdb" "$base"
    echo "${name}_first $(run_script "$script" "$base")" >>"$RESULTS"
    echo "${name}_again $(run_script "$script" "$base")" >>"$RESULTS"
    check_products "$base"
}

for delay in $DELAYS; do
    stop_proxy
    coproc PROXY { exec "$BIN/bench_delay_proxy" "$SERVER_PORT" "$delay" "$COUNTS"; }
    PROXY_PID=$!
    read -r PROXY_PORT <&"${PROXY[0]}"
    sed -i "s|=\([^=]*\)/bases/|=localhost/$PROXY_PORT:\1/bases/|" "$INI"
    RESULTS=$WORK/results-$delay
    : >"$RESULTS"
    for round in $(seq "$ROUNDS"); do
        sides=(side_front_end "side_script block $WORK/block.sql")
        if [ "$(echo "$delay <= $PER_ROW_MAX_MS" | bc)" = 1 ] && [ "$round" -le "$PER_ROW_ROUNDS" ]; then
            sides+=("side_script per_row $WORK/per-row.sql")
        fi
        echo "round $round" >>"$RESULTS"
        if [ $((round % 2)) -eq 1 ]; then
            for ((i = 0; i < ${#sides[@]}; ++i)); do ${sides[i]}; done
        else
            for ((i = ${#sides[@]} - 1; i >= 0; --i)); do ${sides[i]}; done
        fi
    done
    sed -i "s|=localhost/$PROXY_PORT:|=|" "$INI"
    echo "added round-trip time $delay ms:"
    python3 - "$RESULTS" <<'EOF'
import statistics, sys
rounds = []
for line in open(sys.argv[1]):
    words = line.split()
    if words[0] == "round":
        rounds.append({})
    else:
        rounds[-1][words[0]] = [float(w) for w in words[1:]]
def spread(values, digits=2):
    values = sorted(values)
    return (f"{values[0]:.{digits}f} / {statistics.median(values):.{digits}f} / "
            f"{values[-1]:.{digits}f}")
for run in ("first", "again"):
    label = "first sync" if run == "first" else "re-sync   "
    block = [r[f"block_{run}"][0] for r in rounds]
    print(f"  {label} block script  {spread(block)} s, turns {rounds[0][f'block_{run}'][1]:.0f}")
    with_row = [r for r in rounds if f"per_row_{run}" in r]
    if with_row:
        per_row = [r[f"per_row_{run}"] for r in with_row]
        print(f"  {label} per-row script {spread([p[0] for p in per_row])} s, turns "
              f"{per_row[0][1]:.0f}, / block "
              f"{spread([p[0] / r[f'block_{run}'][0] for p, r in zip(per_row, with_row)])}"
              f" ({len(with_row)} round(s))")
    front = [r[f"front_{run}"] for r in rounds]
    print(f"  {label} front end     {spread([f[0] for f in front])} s (Produit "
          f"{spread([f[1] for f in front])} s), turns {'/'.join(str(int(f[2])) for f in front)}")
    print(f"  {label} front end / block: company {spread([f[0] / b for f, b in zip(front, block)])}"
          f", Produit {spread([f[1] / b for f, b in zip(front, block)])}")
EOF
done
stop_proxy
grep -v '^information' "$WORK/messages" >&2 || true
