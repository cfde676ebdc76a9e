#!/usr/bin/env bash
# A page larger than the filter interface's 32767 a side: the overlay through the host program on
# a 60000 x 60000 8-bit grey TIFF (3.6 GB, uncompressed strips; a picture-like content: smooth
# waves, a gradient, noise and white discs) with --memory 1G, so the filter runs on a window of
# at most 32767 x 32767 from the rectangle's top left and the rest of the page passes through.
# Beside it, libvips on the same job: the mark embedded at the rectangle's top left in a black
# page of the same size, then boolean or (with a mark of 0 and 255 only, "white where the mark is
# white, the picture elsewhere" is the bitwise or). GNU time -v gives the peak resident memory and
# the wall time of each. Checks that the two results are equal pixel for pixel.
#   bench/huge_page.sh [BUILD_DIR] [SIDE]
# Needs GNU time (package time), libvips-tools, Debian's python3 with numpy and tifffile, and
# about 20 GB free under $TMPDIR (/tmp); everything it makes is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
side=${2:-60000}
maskkit="$build/bin/maskkit"
[ -x "$maskkit" ] || { echo "build maskkit first (scripts/test.sh)" >&2; exit 1; }
command -v vips >/dev/null || { echo "needs vips (libvips-tools)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time, package time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/maskkit-huge-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The rectangle: from (left, top), to the page's edges; the mark is 24000 x 24000.
left=$((side * 11 / 20)) top=$((side / 3)) mark=$((side * 2 / 5))
rect="$left,$top,$((side - left)),$((side - top))"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2/1e6}' /proc/meminfo); page ${side}x${side} grey 8-bit, uncompressed; mark ${mark}x${mark} at ($left,$top)"

# The page and the mark, made a band of rows at a time.
/usr/bin/python3 - "$side" "$mark" <<'PY'
import sys
import numpy as np, tifffile
side, mark = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(7)
x = np.arange(side)
wx, gx = 70 * np.sin(x / 911.0), 50.0 * x / side
def page():
    for y0 in range(0, side, 64):
        y = np.arange(y0, min(side, y0 + 64))[:, None]
        v = 110 + wx[None, :] * np.cos(y / 577.0) + gx[None, :] + 30.0 * y / side
        v += rng.normal(0, 9, v.shape)
        disc = ((x[None, :] % 4000 - 2000) ** 2 + (y % 4000 - 2000) ** 2) < 300 ** 2
        yield np.where(disc, 255, np.clip(v, 0, 254)).astype(np.uint8)
tifffile.imwrite("page.tif", page(), shape=(side, side), dtype=np.uint8, rowsperstrip=64)
xm = np.arange(mark)
def marks():
    for y0 in range(0, mark, 256):
        y = np.arange(y0, min(mark, y0 + 256))[:, None]
        ring = ((xm[None, :] % 600 - 300) ** 2 + (y % 600 - 300) ** 2) // 10000
        yield np.where((ring % 3 == 0) | ((xm[None, :] + y) % 997 < 40), 255, 0).astype(np.uint8)
tifffile.imwrite("mark.tif", marks(), shape=(mark, mark), dtype=np.uint8, rowsperstrip=256)
PY
"$maskkit" run --prefs "$work/prefs" -q store mark.tif

measure() {  # NAME COMMAND...: runs it under GNU time, prints "NAME seconds kilobytes"
  local name=$1; shift
  sync
  /usr/bin/time -v -o "time-$name.txt" "$@"
  awk -v n="$name" '/Elapsed \(wall clock\)/ {t=$NF} /Maximum resident set size/ {r=$NF}
    END {split(t, p, ":"); s = (length(p) == 3) ? p[1]*3600 + p[2]*60 + p[3] : p[1]*60 + p[2]; print n, s, r}' "time-$name.txt"
}
m=$(TMPDIR="$work" measure maskkit "$maskkit" run --prefs "$work/prefs" -f --memory 1G --rect "$rect" overlay page.tif out-maskkit.tif)
e=$(measure embed vips embed mark.tif mark-placed.v "$left" "$top" "$side" "$side")
v=$(measure vips vips boolean page.tif mark-placed.v out-vips.tif or)
/usr/bin/python3 - "$m" "$e" "$v" <<'PY'
import sys
(_, tm, rm), (_, te, re), (_, tv, rv) = (a.split() for a in sys.argv[1:4])
tm, rm, te, re, tv, rv = float(tm), int(rm), float(te), int(re), float(tv), int(rv)
print(f"maskkit overlay --memory 1G:        {tm:7.2f} s, peak RSS {rm/1024:6.0f} MB")
print(f"vips embed (mark placed, to .v):    {te:7.2f} s, peak RSS {re/1024:6.0f} MB")
print(f"vips boolean or:                    {tv:7.2f} s, peak RSS {rv/1024:6.0f} MB")
print(f"time maskkit / vips (embed + or): {tm/(te+tv):.2f}   maskkit / vips boolean alone: {tm/tv:.2f}"
      f"   RSS maskkit / vips boolean: {rm/rv:.2f}")
PY
rm -f mark-placed.v
vips relational out-maskkit.tif out-vips.tif same.v equal
[ "$(vips min same.v | cut -d. -f1)" = "255" ] && echo "maskkit's overlay equals vips embed + boolean or pixel for pixel ($side x $side)" \
  || { echo "maskkit's overlay differs from vips embed + boolean or" >&2; exit 1; }
