#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised build with the X tests
# (each starts its own Xvfb), every test again under ASan and UBSan, then the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
(cd build/release && ctest --output-on-failure -j "$jobs") | tee build/release-ctest.log

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON -DVISTREL_BENCH=OFF \
      >/dev/null
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ctest --output-on-failure -j "$jobs") | tee build/sanitize-ctest.log

bash scripts/fuzz.sh "${VISTREL_FUZZ_SECONDS:-60}"

# One closing line for both ctest runs (each has already stopped the script on a failure).
total=0
for log in build/release-ctest.log build/sanitize-ctest.log; do
    n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")
    total=$((total + ${n:-0}))
done
echo "tests: $total passed, 0 failed"
