#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz preset) and runs each for SECONDS (default 20), from its
# seed corpus in tests/fuzz/corpus. New inputs go to a temporary folder, never to the seeds.
# A finding stops the script with the target's report; the input that caused it is kept in
# build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
targets=(version_info ini_file crypt_pwd version_compare codepage named_parameters)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    if ! ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/" "$work/$target" "tests/fuzz/corpus/$target" \
        >"$work/$target.log" 2>&1; then
        tail -n 40 "$work/$target.log"
        mkdir -p build-fuzz/findings
        find "$work" -maxdepth 1 -type f ! -name '*.log' -exec cp {} build-fuzz/findings/ \;
        echo "fuzz_$target: finding; its input is in build-fuzz/findings"
        exit 1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")"
    echo "fuzz_$target: ${runs:-?} executions in ${seconds} s, no finding"
done
