#!/usr/bin/env bash
# Screenshots of the window on a fresh demo installation, under a real X server (Xvfb):
# before.png as it opens, after.png once a "/GO" run has ended (its outcome box up).
# Usage: bash scripts/screenshots.sh [OUTPUT_FOLDER]   (default: ./screenshots)
# Needs the packages of scripts/setup.sh; builds the window and make-demo if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-screenshots}")"

if [ "${SCREENSHOTS_INSIDE_X:-}" != 1 ]; then
    mkdir -p "$out" build
    cmake -S . -B build >build/screenshots-build.log 2>&1 &&
        cmake --build build -j"$(nproc)" --target make-demo synchro-taxes \
            >>build/screenshots-build.log 2>&1 ||
        { cat build/screenshots-build.log >&2; exit 1; }
    SCREENSHOTS_INSIDE_X=1 exec xvfb-run -a -s "-screen 0 800x600x24" bash "$0" "$out"
fi

demo="$(mktemp -d)/demo"
trap 'rm -rf "$(dirname "$demo")"' EXIT
build/bin/make-demo --fixtures tests/fixtures "$demo" >/dev/null
export SYNCHRO_REGISTRY="$demo/registry.ini" QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$(dirname "$demo")/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

shoot() { # name, then the window's arguments; waits for $ready before the shot
    local name=$1
    shift
    build/bin/synchro-taxes "$@" &
    local pid=$!
    for _ in $(seq 1 120); do
        sleep 1
        if eval "$ready"; then break; fi
    done
    sleep 2 # the last repaint
    import -window root "$out/$name"
    # The embedded database engine handles SIGTERM itself and may not end on it.
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 10); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

ready='xwininfo -root -tree 2>/dev/null | grep -q "Synchronisation des Bases"'
shoot before.png --package "$demo/MiseAJour"
# The run ends by writing its log file, then shows the outcome box.
ready='ls "$demo/Tramex/"Synchronisation*.log >/dev/null 2>&1'
shoot after.png /GO --package "$demo/MiseAJour"
echo "$out/before.png"
echo "$out/after.png"
