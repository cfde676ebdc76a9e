#!/usr/bin/env bash
# The test command: installs missing packages, configures, builds and runs every test.
#   scripts/test.sh                      normal build in build/
#   MASKKIT_SANITIZE=1 scripts/test.sh   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${MASKKIT_SANITIZE:-0}" = "1" ]; then
  dir=${BUILD_DIR:-build-asan}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DMASKKIT_SANITIZE=ON -DMASKKIT_BENCH=OFF >/dev/null
else
  dir=${BUILD_DIR:-build}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
