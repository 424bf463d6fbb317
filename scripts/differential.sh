#!/usr/bin/env bash
# Runs the engine's differential test on a range of seeds, for longer searches than the test
# command's: bash scripts/differential.sh FIRST COUNT (default 1 500). Builds the dev preset's
# reference tests if needed; prints each mismatch with its seed, table and differing rows,
# then the figures of the range.
set -euo pipefail
cd "$(dirname "$0")/.."
first=${1:-1}
count=${2:-500}
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" --target test_reference >/dev/null
lock=$(mktemp -d)
trap 'rm -rf "$lock"' EXIT
FIREBIRD_LOCK=$lock SYNC_DIFF_FIRST_SEED=$first SYNC_DIFF_SEEDS=$count \
    build-dev/test-bin/test_reference --gtest_filter='Differential.*'
