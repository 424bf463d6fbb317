#!/usr/bin/env bash
# Installs every Debian package the project needs (xvfb, x11-utils and imagemagick only
# for scripts/screenshots.sh; poppler-utils for the window tests, which read the printed
# report back as text). Safe to run again: apt-get skips what is there.
set -euo pipefail
packages=(
    g++ cmake make clang-format clang
    qt6-base-dev qt6-translations-l10n fonts-liberation
    xvfb x11-utils imagemagick poppler-utils
    firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
    unixodbc-dev tdsodbc libsqliteodbc
    libgtest-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
