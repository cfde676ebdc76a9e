#!/usr/bin/env bash
# The test command: installs missing packages, configures, builds and runs every test.
#   scripts/test.sh                      normal build in build/
#   MASKKIT_SANITIZE=1 scripts/test.sh   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
# MASKKIT_WERROR=1 (CI) makes every warning an error.
werror=-DMASKKIT_WERROR=$([ "${MASKKIT_WERROR:-0}" = "1" ] && echo ON || echo OFF)
if [ "${MASKKIT_SANITIZE:-0}" = "1" ]; then
  dir=${BUILD_DIR:-build-asan}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DMASKKIT_SANITIZE=ON -DMASKKIT_BENCH=OFF "$werror" >/dev/null
else
  dir=${BUILD_DIR:-build}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror" >/dev/null
fi
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The tests never touch the user's own folders: they run with a home and a configuration folder
# of their own, and the run fails if anything under the real preferences folder changed.
real_config=${XDG_CONFIG_HOME:-${HOME:-/nonexistent}/.config}/maskkit
snapshot() { { find "$real_config" -printf '%p %s %T@ %i\n' 2>/dev/null || true; } | sort; }
before=$(snapshot)
test_home="$top/$dir/test-home"
rm -rf "$test_home" && mkdir -p "$test_home/.config"
status=0
HOME="$test_home" XDG_CONFIG_HOME="$test_home/.config" \
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=$?
if [ "$(snapshot)" != "$before" ]; then
  echo "test.sh: the tests changed the real preferences folder $real_config" >&2
  status=1
fi
exit $status
