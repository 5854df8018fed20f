#!/usr/bin/env bash
# Runs the data file fuzzer for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "fuzz: not built yet"
