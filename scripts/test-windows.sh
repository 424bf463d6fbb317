#!/usr/bin/env bash
# The Windows build of the core, the headless front end and their tests (MinGW-w64, x86-64),
# the tests run under Wine: installs what it needs, builds into build-windows/, then runs
# every test that does not need the Firebird client in a fresh Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows

# The cross compiler and Wine, Debian's portable headers the cross build reaches through its
# own include folder, and GoogleTest's sources, built with the cross compiler.
packages=(
    cmake make g++-mingw-w64-x86-64-posix wine64
    firebird-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev googletest
)
. scripts/install-packages.sh
# Wine's recommended packages (fonts, 32-bit loader, desktop integration) serve no test.
install_missing --no-install-recommends -- "${packages[@]}"

# Debian's wine64 package keeps its programs out of the PATH unless the wine package comes
# along.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DSYNCHRO_BUILD_UI=OFF -DSYNCHRO_BUILD_BENCH=OFF >/dev/null

# A fresh prefix, its server kept running between programs and stopped when this script
# ends. The prefix is made and its services started here, their output going nowhere: a
# service that the first test program started would hold the test runner's output open and
# the runner would wait for it forever. The build needs Wine too: it lists each test
# program's tests by running it.
export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all
# Wine writes Windows file names to this machine's file system in the locale's character
# set: without a UTF-8 one, a name outside ASCII (as the tests make) cannot be created.
export LC_ALL=C.UTF-8
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 </dev/null

cmake --build "$build" -j"$(nproc)"

# The executables must need nothing but Windows' own DLLs: the C and C++ runtimes and the
# threads library are linked in.
echo "== DLLs imported by synchro-taxes-cli.exe"
dlls=$(x86_64-w64-mingw32-objdump -p "$build/bin/synchro-taxes-cli.exe" |
    sed -n 's/^\s*DLL Name: //p')
echo "$dlls"
if grep -qiE 'libstdc|libgcc|winpthread' <<<"$dlls"; then
    echo "synchro-taxes-cli.exe needs a runtime DLL of the compiler" >&2
    exit 1
fi

cd "$build"
count() { ctest -N "$@" | sed -n 's/^Total Tests: //p'; }
# Wine's GetFileVersionInfoExW copies as many bytes as a corrupt resource claims, past the
# end of what it read, and crashes; Windows checks the sizes. These two tests feed it such
# files on purpose: left out under Wine only.
wine_crashes='^VersionInfo\.(CorruptedBytesNeverCrash|HeaderFieldsPointingOutsideTheFileAreRefused)$'
echo "== Windows tests under Wine"
echo "left out: $(count -L firebird) tests that need the Firebird client (none for Windows here)"
echo "left out under Wine only: VersionInfo.CorruptedBytesNeverCrash and"
echo "  VersionInfo.HeaderFieldsPointingOutsideTheFileAreRefused (Wine's GetFileVersionInfoExW"
echo "  crashes on the corrupt version resources they feed it)"
echo "run: $(count -LE firebird -E "$wine_crashes") tests"
ctest -LE firebird -E "$wine_crashes" --output-on-failure --timeout 300 -j"$(nproc)"
