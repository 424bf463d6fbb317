#!/usr/bin/env bash
# Screenshots of the Windows window under Wine, on a demo installation, at 96 and 144 dpi:
# before-DPI.png as it opens, after-DPI.png once a "/GO" run has ended (here with its
# refusal box up: no Windows Firebird client is to be had on this machine), and page-1.png,
# the first page of a printed report drawn by the window's GDI printing.
# Usage: bash scripts/screenshots-windows.sh [OUTPUT_FOLDER]   (default: ./screenshots/windows)
# Needs what scripts/test-windows.sh installs, and its x64 build (build-windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-screenshots/windows}")"
mkdir -p "$out"
export LC_ALL=C.UTF-8 WINEDEBUG=-all
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The demo installation is made by the tool of this machine's build.
cmake -S . -B build-tools -DCMAKE_BUILD_TYPE=Release -DSYNCHRO_BUILD_UI=OFF \
    -DSYNCHRO_BUILD_TESTS=OFF -DSYNCHRO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tools -j"$(nproc)" --target make-demo >/dev/null
cmake --build build-windows -j"$(nproc)" --target synchro-taxes test_winui >/dev/null

work=$(mktemp -d)
demo=$work/demo
build-tools/bin/make-demo --fixtures tests/fixtures "$demo" >/dev/null
export WINEPREFIX=$work/wine-prefix
display_file=$work/display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
trap '"$wineserver" -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    [ -s "$display_file" ] && break
    sleep 0.2
done
export DISPLAY=":$(cat "$display_file")"
"$wine64" wineboot --init >/dev/null 2>&1 </dev/null

windows_path() { echo "Z:${1//\//\\}"; }
arguments=(--package "$(windows_path "$demo/MiseAJour")" --install-dir "$(windows_path "$demo/Tramex")")

shoot() { # name, then the window's arguments
    local name=$1
    shift
    # A desktop window of its own gives the window a frame and a title bar.
    "$wine64" explorer /desktop=shot,1024x768 build-windows/bin/synchro-taxes.exe "$@" \
        >/dev/null 2>&1 &
    local wine=$!
    sleep 12
    import -window root "$out/$name"
    "$wineserver" -k 2>/dev/null || true
    wait "$wine" 2>/dev/null || true
}

for dpi in 96 144; do
    for key in 'HKCU\Control Panel\Desktop' \
        'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
        "$wine64" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    done
    "$wineserver" -k 2>/dev/null || true
    shoot "before-$dpi.png" "${arguments[@]}"
    shoot "after-$dpi.png" /GO "${arguments[@]}"
done

# The printed page: the window's report printing drawn on a page bitmap by its test.
SYNCHRO_KEEP_PAGES=$(windows_path "$work") "$wine64" build-windows/test-bin/test_winui.exe \
    --gtest_filter='*PrintsOnNumberedPages' >/dev/null
convert "$work/page-1.bmp" "$out/page-1.png"
ls "$out"/*.png
