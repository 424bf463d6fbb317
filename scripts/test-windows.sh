#!/usr/bin/env bash
# The Windows builds (MinGW-w64) and their tests under Wine. x86 first, the kind that can load
# the 32-bit Firebird client that the desktop product installs: its programs are built and
# checked, and its tests run when this system can run 32-bit Wine. Then x86-64: the core, both
# programs and every test that needs no Firebird client, run under Wine on a display of their
# own (the window's tests). Installs what it needs; builds into build-windows-x86/ and
# build-windows/ (programs in bin/, test programs in test-bin/).
set -euo pipefail
cd "$(dirname "$0")/.."

# The cross compilers, Wine, a display server, Wine's own fonts (the window's title bar and
# dialogs draw with them), Debian's portable headers the cross build reaches through its own
# include folder, and GoogleTest's sources, built with the cross compiler.
packages=(
    cmake make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 xvfb fonts-wine
    firebird-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev libz-mingw-w64-dev googletest
)
. scripts/install-packages.sh
# Wine's other recommended packages (desktop integration and the like) serve no test.
install_missing --no-install-recommends -- "${packages[@]}"

# Debian's wine64 package keeps its programs out of the PATH unless the wine package comes
# along; 64-bit programs are started with wine64 itself.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Wine writes Windows file names to this machine's file system in the locale's character
# set: without a UTF-8 one, a name outside ASCII (as the tests make) cannot be created.
export LC_ALL=C.UTF-8 WINEDEBUG=-all

configure() {
    local build=$1 toolchain=$2
    shift 2
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DSYNCHRO_BUILD_UI=OFF -DSYNCHRO_BUILD_BENCH=OFF "$@" >/dev/null
}

# A program handed to users needs nothing but Windows' own DLLs (the C and C++ runtimes and
# the threads library are linked in), and is of the kind asked for.
check_program() {
    local exe=$1 format=$2 objdump=$3
    echo "== $(basename "$exe"): $("$objdump" -f "$exe" | sed -n 's/.*file format //p')"
    "$objdump" -f "$exe" | grep -q "file format $format" || {
        echo "$exe is not a $format program" >&2
        exit 1
    }
    local dlls
    dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
    echo "imports:" $dlls
    if grep -qiE 'libstdc|libgcc|winpthread' <<<"$dlls"; then
        echo "$exe needs a runtime DLL of the compiler" >&2
        exit 1
    fi
}

# Whether this system starts 32-bit Wine: its loader is a 32-bit Linux program, which some
# kernels (or sandboxes) refuse.
wine32_runs() {
    [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

echo "== x86 (32-bit) build"
if wine32_runs; then
    configure build-windows-x86 cmake/mingw-w64-i686.cmake -DSYNCHRO_BUILD_TESTS=ON
else
    configure build-windows-x86 cmake/mingw-w64-i686.cmake -DSYNCHRO_BUILD_TESTS=OFF
fi
cmake --build build-windows-x86 -j"$(nproc)" --target synchro-taxes synchro-taxes-cli
for exe in synchro-taxes synchro-taxes-cli; do
    check_program "build-windows-x86/bin/$exe.exe" pei-i386 i686-w64-mingw32-objdump
done

# A display of our own for the window's tests, found free by the server itself; a fresh
# prefix whose server is kept running between programs; both stopped when this script ends.
# The prefix is made and its services started here, their output going nowhere: a service
# that the first test program started would hold the test runner's output open and the
# runner would wait for it forever. The build needs Wine too: it lists each test program's
# tests by running it.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do
    [ -s "$display_file" ] && break
    sleep 0.2
done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

run_tests() {
    local build=$1 wine=$2
    export WINEPREFIX="$PWD/$build/wine-prefix"
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null
    cmake --build "$build" -j"$(nproc)"
    (
        cd "$build"
        count() { ctest -N "$@" | sed -n 's/^Total Tests: //p'; }
        # Wine's GetFileVersionInfoExW copies as many bytes as a corrupt resource claims,
        # past the end of what it read, and crashes; Windows checks the sizes. These two
        # tests feed it such files on purpose: left out under Wine only.
        local wine_crashes
        wine_crashes='^VersionInfo\.(CorruptedBytesNeverCrash|HeaderFieldsPointingOutsideTheFileAreRefused)$'
        echo "== Windows tests under Wine ($build)"
        echo "left out: $(count -L firebird) tests that need the Firebird client (none for Windows here)"
        echo "left out under Wine only: VersionInfo.CorruptedBytesNeverCrash and"
        echo "  VersionInfo.HeaderFieldsPointingOutsideTheFileAreRefused (Wine's GetFileVersionInfoExW"
        echo "  crashes on the corrupt version resources they feed it)"
        echo "run: $(count -LE firebird -E "$wine_crashes") tests"
        ctest -LE firebird -E "$wine_crashes" --output-on-failure --timeout 300 -j"$(nproc)"
        # Ctrl+C travels through a console, which CTest's pipes do not give: that test again
        # in a terminal of its own, where it may not be skipped.
        echo "== Ctrl+C reaches the program (in a terminal)"
        SYNCHRO_TEST_CONSOLE=1 script -qec \
            "'$wine' test-bin/test_platform.exe --gtest_filter=StopSignals.*" /dev/null >/dev/null
        echo "passed"
    )
    "$wineserver" -k 2>/dev/null || true
}
trap '"$wineserver" -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT

if wine32_runs; then
    run_tests build-windows-x86 /usr/lib/wine/wine
else
    echo "== x86 tests: not run, this system cannot start 32-bit Wine (32-bit Linux programs"
    echo "   are refused here); the x86 programs are built and checked above"
fi

echo "== x86-64 build"
configure build-windows cmake/mingw-w64-x86_64.cmake -DSYNCHRO_BUILD_TESTS=ON
cmake --build build-windows -j"$(nproc)" --target synchro-taxes synchro-taxes-cli
for exe in synchro-taxes synchro-taxes-cli; do
    check_program "build-windows/bin/$exe.exe" pei-x86-64 x86_64-w64-mingw32-objdump
done
run_tests build-windows "$wine64"
