#!/usr/bin/env bash
# A picture larger than the memory a run is given: the overlay through the host program on a
# 30000 x 30000 8-bit grey TIFF (900 MB) with --memory 200M, so its rows live in a temporary
# file, beside libvips' boolean or on the same files. GNU time -v gives the peak resident memory
# and the wall time of each; the ratios are maskkit / vips (targets: peak RSS at most 300 MB,
# time at most 1.2 x vips). Also checks that the two results are equal.
#   bench/stream_vips.sh [BUILD_DIR] [SIDE]
# Needs GNU time (Debian package time), libvips-tools, and about 4 GB free under $TMPDIR (/tmp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
side=${2:-30000}
maskkit="$build/bin/maskkit"
[ -x "$maskkit" ] || { echo "build maskkit first (scripts/test.sh)" >&2; exit 1; }
command -v vips >/dev/null || { echo "needs vips (libvips-tools)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time, package time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/maskkit-stream-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2/1e6}' /proc/meminfo); image ${side}x${side} grey 8-bit"
vips grey grey.tif "$side" "$side" --uchar
vips eye eye.v "$side" "$side" --uchar
vips relational_const eye.v mark.v more 200
vips cast mark.v mark.tif uchar
rm -f eye.v mark.v
"$maskkit" run --prefs "$work/prefs" -q store mark.tif

measure() {  # NAME COMMAND...: runs it under GNU time, prints "NAME seconds kilobytes"
  local name=$1; shift
  sync
  /usr/bin/time -v -o "time-$name.txt" "$@"
  awk -v n="$name" '/Elapsed \(wall clock\)/ {t=$NF} /Maximum resident set size/ {r=$NF}
    END {split(t, p, ":"); s = (length(p) == 3) ? p[1]*3600 + p[2]*60 + p[3] : p[1]*60 + p[2]; print n, s, r}' "time-$name.txt"
}
m=$(measure maskkit "$maskkit" run --prefs "$work/prefs" -q -f --memory 200M overlay grey.tif out-maskkit.tif)
v=$(measure vips vips boolean grey.tif mark.tif out-bool.tif or)
/usr/bin/python3 - "$m" "$v" <<'PY'
import sys
name_m, tm, rm = sys.argv[1].split(); name_v, tv, rv = sys.argv[2].split()
tm, rm, tv, rv = float(tm), int(rm), float(tv), int(rv)
print(f"maskkit overlay --memory 200M: {tm:.2f} s, peak RSS {rm/1024:.0f} MB")
print(f"vips boolean or:               {tv:.2f} s, peak RSS {rv/1024:.0f} MB")
print(f"time maskkit / vips: {tm/tv:.2f} (target <= 1.2)   peak RSS maskkit: {rm/1024:.0f} MB (target <= 300)"
      f"   RSS maskkit / vips: {rm/rv:.2f}")
PY
# With a mark of 0 and 255 only, "white where the mark is white, the picture elsewhere" is the
# bitwise or.
vips relational out-maskkit.tif out-bool.tif same.v equal
[ "$(vips min same.v | cut -d. -f1)" = "255" ] && echo "maskkit's overlay equals vips boolean or pixel for pixel" \
  || { echo "maskkit's overlay differs from vips boolean or" >&2; exit 1; }
