#!/usr/bin/env bash
# Fresh machine to green tests: install packages, build, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# A private Firebird server for the few tests that need one (a password to check): started
# from Debian's server package unpacked in a temporary folder, stopped at the end. Without
# it those tests say they are skipped.
. scripts/bench-server.sh
trap bench_server_stop EXIT
if bench_server_start; then
    export SYNCHRO_TEST_SERVER=$BENCH_SERVER SYNCHRO_TEST_SERVER_PASSWORD=$BENCH_SERVER_PASSWORD
else
    echo "no private Firebird server: the tests that need one are skipped" >&2
fi
cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
