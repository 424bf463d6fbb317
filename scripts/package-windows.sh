#!/usr/bin/env bash
# The Windows release artefacts, for x86 and x64: a zip and an MSI each, in dist/, then
# checked: the programs carry their version, the zip holds what a user needs and nothing
# else, the MSI reads back, installs, upgrades and uninstalls under Wine. Signed when
# SYNCHRO_SIGN_CERT and SYNCHRO_SIGN_KEY name a certificate and its key (PEM); skipped
# otherwise. Reuses the builds of scripts/test-windows.sh when they are there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wixl msitools zip
    osslsigncode firebird-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev libz-mingw-w64-dev
)
. scripts/install-packages.sh
install_missing --no-install-recommends -- "${packages[@]}"
export LC_ALL=C.UTF-8 WINEDEBUG=-all USER=${USER:-$(id -un)}
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

version=$(sed -n 's/^project(synchro_taxes VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=dist
rm -rf "$dist"
mkdir -p "$dist"

# The version reader the updater uses for the installed product, built for this machine.
cmake -S . -B build-tools -DCMAKE_BUILD_TYPE=Release -DSYNCHRO_BUILD_UI=OFF \
    -DSYNCHRO_BUILD_TESTS=OFF -DSYNCHRO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tools -j"$(nproc)" --target file-version >/dev/null
file_version=build-tools/bin/file-version

sign() {
    local file=$1
    [ -n "${SYNCHRO_SIGN_CERT:-}" ] && [ -n "${SYNCHRO_SIGN_KEY:-}" ] || return 0
    osslsigncode sign -certs "$SYNCHRO_SIGN_CERT" -key "$SYNCHRO_SIGN_KEY" -h sha256 \
        -n "Synchronisation des taxes" -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
}

# kind, build folder, toolchain, wixl architecture, program files folder, Win64, bits,
# upgrade code (fixed for ever: it ties each version to the one it replaces).
kinds=(
    "x86 build-windows-x86 cmake/mingw-w64-i686.cmake x86 ProgramFilesFolder no 32 6E0C6F1B-3A52-4C1D-9B0E-5A7D2C4F8E13"
    "x64 build-windows cmake/mingw-w64-x86_64.cmake x64 ProgramFiles64Folder yes 64 B9D4E2A7-1F63-4E8B-A0C5-7D3F9E1B2C64"
)

build_msi() { # stage folder, msi file, version, kind fields…
    local stage=$1 msi=$2 msi_version=$3 kind=$4 arch=$5 program_files=$6 win64=$7 upgrade=$8
    wixl -a "$arch" -D Version="$msi_version" -D Kind="$kind" -D UpgradeCode="$upgrade" \
        -D ProgramFiles="$program_files" -D Win64="$win64" -D Bin="$stage" \
        -o "$msi" packaging/windows/synchro-taxes.wxs
}

for entry in "${kinds[@]}"; do
    read -r kind build toolchain arch program_files win64 bits upgrade <<<"$entry"
    echo "== $kind"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DSYNCHRO_BUILD_UI=OFF -DSYNCHRO_BUILD_BENCH=OFF -DSYNCHRO_BUILD_TESTS=OFF >/dev/null
    fi
    cmake --build "$build" -j"$(nproc)" --target synchro-taxes synchro-taxes-cli >/dev/null

    name=synchro-taxes-$version-$kind
    stage=$dist/$name
    mkdir -p "$stage"
    for exe in synchro-taxes synchro-taxes-cli; do
        cp "$build/bin/$exe.exe" "$stage/"
        # What the user's Explorer shows, and what an installation's version check reads.
        "$file_version" "$stage/$exe.exe" FileVersion ProductName | sed 's/^/  /'
        [ "$("$file_version" "$stage/$exe.exe")" = "FileVersion=$version.0" ] || {
            echo "$exe.exe does not carry the version $version.0" >&2
            exit 1
        }
        sign "$stage/$exe.exe"
    done
    # A text file for Notepad: UTF-8 with its byte order mark, Windows line ends.
    { printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$version/" -e "s/@KIND@/$kind/" \
        -e "s/@BITS@/$bits/" packaging/windows/LISEZMOI.txt | sed 's/$/\r/'; } >"$stage/LISEZMOI.txt"

    (cd "$dist" && zip -qr "$name.zip" "$name")
    echo "  $name.zip:"
    unzip -l "$dist/$name.zip" | sed -n 's/^ *\([0-9]\+\) .*  \(.*[^/]\)$/    \2 (\1 octets)/p'
    [ "$(unzip -Z1 "$dist/$name.zip" | grep -v '/$' | sort | tr '\n' ' ')" = \
        "$name/LISEZMOI.txt $name/synchro-taxes-cli.exe $name/synchro-taxes.exe " ] || {
        echo "$name.zip does not hold exactly the two programs and LISEZMOI.txt" >&2
        exit 1
    }

    msi=$dist/$name.msi
    build_msi "$stage" "$msi" "$version" "$kind" "$arch" "$program_files" "$win64" "$upgrade"
    sign "$msi"
    # Read back: its properties and the files it installs.
    properties=$(msiinfo export "$msi" Property)
    for expected in "ProductVersion	$version" "UpgradeCode	{$upgrade}" "ProductLanguage	1036"; do
        grep -qF "$expected" <<<"$properties" || {
            echo "$name.msi: property $expected missing" >&2
            exit 1
        }
    done
    echo "  $name.msi: $(msiinfo suminfo "$msi" | sed -n 's/^Template: //p'), holds:" \
        $(msiextract -l "$msi" | sed 's|.*/||' | sort)
done

# Installed, upgraded and removed under Wine (64-bit: it installs either kind). The upgrade
# is the same package as a later version: it must replace the first, not sit beside it.
export WINEPREFIX="$PWD/$dist/wine-prefix"
"$wineserver" -k 2>/dev/null || true
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
"$wine64" wineboot --init >/dev/null 2>&1 </dev/null
drive=$WINEPREFIX/drive_c
# The common Start menu on Windows; Wine's msiexec puts a per-machine shortcut in the user's.
menus=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Synchronisation des taxes"
    "$drive/users/$USER/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Synchronisation des taxes")
shortcut_installed() { [ -f "${menus[0]}/Synchronisation des taxes.lnk" ] || [ -f "${menus[1]}/Synchronisation des taxes.lnk" ]; }
products() { "$wine64" uninstaller --list 2>/dev/null | grep -c "Synchronisation des taxes" || true; }
later=$(awk -F. '{printf "%d.%d.%d", $1, $2, $3 + 1}' <<<"$version")
for entry in "${kinds[@]}"; do
    read -r kind build toolchain arch program_files win64 bits upgrade <<<"$entry"
    name=synchro-taxes-$version-$kind
    if [ "$kind" = x86 ]; then folder="$drive/Program Files (x86)"; else folder="$drive/Program Files"; fi
    folder="$folder/Synchronisation des taxes"
    echo "== $name.msi under Wine"
    "$wine64" msiexec /i "$dist/$name.msi" /qn
    [ -f "$folder/synchro-taxes.exe" ] && shortcut_installed || {
        echo "$name.msi did not install the programs and the Start-menu shortcut" >&2
        exit 1
    }
    echo "  installed: $(ls "$folder" | tr '\n' ' ')and the Start-menu shortcut"

    upgrade_msi=$dist/upgrade-$kind.msi
    build_msi "$dist/$name" "$upgrade_msi" "$later" "$kind" "$arch" "$program_files" "$win64" "$upgrade"
    "$wine64" msiexec /i "$upgrade_msi" /qn
    [ "$(products)" = 1 ] && [ -f "$folder/synchro-taxes.exe" ] || {
        echo "$later did not replace $version cleanly ($(products) products installed)" >&2
        exit 1
    }
    echo "  upgraded to $later: one product installed"

    "$wine64" msiexec /x "$upgrade_msi" /qn
    rm -f "$upgrade_msi"
    [ ! -e "$folder/synchro-taxes.exe" ] && ! shortcut_installed &&
        [ "$(products)" = 0 ] || {
        echo "uninstalling $kind left files, the shortcut or the product behind" >&2
        exit 1
    }
    echo "  uninstalled: no file, no shortcut, no product left"
done
rm -rf "${dist:?}"/synchro-taxes-"$version"-x86 "${dist:?}"/synchro-taxes-"$version"-x64

echo "== artefacts"
ls -l "$dist" | sed -n 's/^.* \([0-9]\+\) [A-Z][a-z][a-z] .* \(synchro.*\)$/\2 \1 octets/p'
