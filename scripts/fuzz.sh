#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (in build-fuzz/) and runs them.
#   scripts/fuzz.sh                 every target for MASKKIT_FUZZ_SECONDS (default 30) each
#   scripts/fuzz.sh NAME...         only the targets named
#   MASKKIT_FUZZ_SECONDS=1800 scripts/fuzz.sh     a long campaign
# First every file of fuzz/regressions/NAME/ is replayed (a failure there fails the script at
# once); then the target runs from a copy of its seed corpus (fuzz/corpus/NAME/), so the committed
# corpus never changes. A finding is written to build-fuzz/findings/NAME/ and fails the script.
# MASKKIT_FUZZ_JOBS targets run at once (default 2).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
dir=${BUILD_DIR:-build-fuzz}
seconds=${MASKKIT_FUZZ_SECONDS:-30}
parallel=${MASKKIT_FUZZ_JOBS:-2}
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMASKKIT_FUZZ=ON >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do [ -e "$f" ] && targets+=("$(basename "$f" .cpp)"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
# Only the targets and what they link are built (not the plug-ins, programs or modules).
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}"
for t in "${targets[@]}"; do
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    "$dir/fuzz/fuzz_$t" -rss_limit_mb=2048 "fuzz/regressions/$t"/* >/dev/null 2>"$dir/regress-$t.log" \
      || { cat "$dir/regress-$t.log"; echo "fuzz: a regression input of $t fails" >&2; exit 1; }
  fi
done
run_one() {
  local t=$1 work="$dir/work/$1" out="$dir/findings/$1"
  rm -rf "$work"; mkdir -p "$work" "$out"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$work/"
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  if "$dir/fuzz/fuzz_$t" "$work" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=20 -max_len=65536 -artifact_prefix="$out/" -print_final_stats=1 >"$dir/fuzz-$t.log" 2>&1; then
    echo "fuzz $t: $(grep -m1 'stat::number_of_executed_units' "$dir/fuzz-$t.log" | awk '{print $2}') runs, no finding"
  else
    tail -40 "$dir/fuzz-$t.log"; echo "fuzz $t: FINDING in $out" >&2; return 1
  fi
}
status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" & pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then wait "${pids[0]}" || status=1; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
