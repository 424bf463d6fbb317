#!/usr/bin/env bash
# Configures and builds the project into build/ (executables in build/bin/).
# SYNCHRO_STRICT_WARNINGS=ON in the environment makes every warning an error (the CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSYNCHRO_STRICT_WARNINGS="${SYNCHRO_STRICT_WARNINGS:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
