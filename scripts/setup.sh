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
    libgtest-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev zlib1g-dev
)
. "$(dirname "$0")/install-packages.sh"
install_missing -- "${packages[@]}"
