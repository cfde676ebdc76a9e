#!/usr/bin/env bash
# Times the overlay through the host program on an 8000 x 8000 8-bit grey TIFF (second image
# already stored) beside libvips doing comparable work on the same files, with hyperfine, and
# prints the ratios (maskkit time / vips time; 1.0 or less means maskkit is as fast or faster).
#   bench/compare_vips.sh [BUILD_DIR]
# Needs the Debian packages hyperfine and libvips-tools (installed here when run as root).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v vips >/dev/null || need+=(libvips-tools)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run: sudo apt-get install -y ${need[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
maskkit="$build/bin/maskkit"
[ -x "$maskkit" ] || { echo "build maskkit first (scripts/test.sh)" >&2; exit 1; }
work=$(mktemp -d /tmp/maskkit-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The picture: a grey ramp with noise; the mark: a binary image of the same size.
vips gaussnoise noise.v 8000 8000 --mean 128 --sigma 40
vips cast noise.v grey.tif uchar
vips gaussnoise n2.v 8000 8000 --mean 128 --sigma 60
vips relational_const n2.v mark.v more 200
vips cast mark.v mark.tif uchar
vips black zero.v 8000 8000
vips linear zero.v white.v 1 255
vips cast white.v white.tif uchar
"$maskkit" run --prefs "$work/prefs" -q store mark.tif
hyperfine --warmup 1 --runs 5 --export-json times.json \
  -n maskkit "$maskkit run --prefs $work/prefs -q -f overlay grey.tif out-maskkit.tif" \
  -n "vips boolean" "vips boolean grey.tif mark.tif out-bool.tif or" \
  -n "vips ifthenelse" "vips ifthenelse mark.tif white.tif grey.tif out-ite.tif"
/usr/bin/python3 - <<'PY'
import json
r = {x["command"]: x["mean"] for x in json.load(open("times.json"))["results"]}
m = r["maskkit"]
for k in ("vips boolean", "vips ifthenelse"):
    print(f"maskkit / {k}: {m / r[k]:.2f}  ({m*1e3:.0f} ms vs {r[k]*1e3:.0f} ms)")
PY
# The overlay is "white where the mark is white, the picture elsewhere": the same as ifthenelse.
vips relational out-maskkit.tif out-ite.tif same.v equal
[ "$(vips min same.v | cut -d. -f1)" = "255" ] && echo "maskkit's overlay equals vips ifthenelse pixel for pixel" \
  || { echo "maskkit's overlay differs from vips ifthenelse" >&2; exit 1; }
