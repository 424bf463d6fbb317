#!/usr/bin/env bash
# A real synchronisation on a demo installation: installs the packages, builds, makes the demo
# in ./demo (an installed Tramex with two Firebird companies and an update package) and runs
# the headless front end on it, printing its run log. Exits with the run's status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
rm -rf demo
build/bin/make-demo --fixtures tests/fixtures demo
echo
SYNCHRO_REGISTRY="$PWD/demo/registry.ini" build/bin/synchro-taxes-cli --package demo/MiseAJour
