#!/usr/bin/env bash
# Runs the data file fuzzer for the given number of seconds (default 60): builds it with clang
# under ASan and UBSan into build/fuzz (the VISTREL_FUZZ option) and runs it on a copy of
# fuzz/corpus. Any crash, hang or UB fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DVISTREL_FUZZ=ON -DVISTREL_UI=OFF -DVISTREL_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out" --target fuzz_input -j "$(nproc)" >/dev/null

# libFuzzer adds what it finds to the first corpus directory: keep the checked-in seeds clean.
mkdir -p "$out/corpus"
cp fuzz/corpus/* "$out/corpus/"
"$out/fuzz/fuzz_input" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" 2>"$out/fuzz.log" || {
    tail -n 40 "$out/fuzz.log"
    echo "fuzz: FAILED (reproducer in $out/)"
    exit 1
}
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log")
echo "fuzz: ${seconds}s, ${execs:-?} inputs run, no crash"
