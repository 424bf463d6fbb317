#!/usr/bin/env bash
# A real synchronisation on a demo installation: installs the packages, builds only what the
# demo needs, makes the demo in ./demo (an installed Tramex with two Firebird companies and an
# update package) and runs the headless front end on it, printing its run log. The build's
# output goes to build/demo-build.log, shown only when a step fails. Exits with the run's
# status.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log="$PWD/build/demo-build.log"
: >"$log"
quietly() {
    if ! "$@" >>"$log" 2>&1; then
        cat "$log" >&2
        echo "Échec de : $*" >&2
        exit 1
    fi
}

echo "Installation des paquets et compilation (détail dans build/demo-build.log)..."
quietly bash scripts/setup.sh
quietly cmake -S . -B build
quietly cmake --build build -j"$(nproc)" --target make-demo synchro-taxes-cli synchro-taxes
rm -rf demo
quietly build/bin/make-demo --fixtures tests/fixtures demo

registry="$PWD/demo/registry.ini"
echo
status=0
SYNCHRO_REGISTRY="$registry" build/bin/synchro-taxes-cli --package demo/MiseAJour || status=$?
cat <<MESSAGE

Installation de démonstration : $PWD/demo/Tramex (paquet de mise à jour : demo/MiseAJour)
Relancer la synchronisation :
    SYNCHRO_REGISTRY=$registry build/bin/synchro-taxes-cli --package demo/MiseAJour
Ouvrir la fenêtre sur la démonstration :
    SYNCHRO_REGISTRY=$registry build/bin/synchro-taxes --package demo/MiseAJour
MESSAGE
exit "$status"
