#!/usr/bin/env bash
# Times a batch run of the overlay through the host program on 64 grey 2000 x 2000 TIFFs with
# -j set to the cores, beside `xargs -P` (the same number at once) of `vips boolean ... or` on
# the same files, which computes the same pixels (v | 255 where the mark is white, v elsewhere).
# Both are timed by hyperfine in the same run, and the ratio maskkit / vips is printed (1.0 or
# less: maskkit is as fast or faster). The outputs of the two are compared pixel for pixel.
#   bench/batch_bench.sh [BUILD_DIR] [FILES] [JOBS]
# Needs hyperfine and libvips-tools (Debian).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
files=${2:-64}
jobs=${3:-$(nproc)}
maskkit="$build/bin/maskkit"
[ -x "$maskkit" ] || { echo "build maskkit first (scripts/test.sh)" >&2; exit 1; }
command -v hyperfine >/dev/null && command -v vips >/dev/null ||
  { echo "needs hyperfine and vips (apt-get install hyperfine libvips-tools)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/maskkit-batch-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in
vips gaussnoise n.v 2000 2000 --mean 128 --sigma 40
vips gaussnoise m.v 2000 2000 --mean 128 --sigma 60
vips relational_const m.v mark.v more 200
vips cast mark.v mark.tif uchar
for i in $(seq -w 1 "$files"); do
  vips linear n.v l.v 1 "$((10#$i))"
  vips cast l.v "in/frame-$i.tif" uchar
done
rm -f ./*.v
"$maskkit" run --prefs "$work/prefs" -q store mark.tif
ls in/*.tif > list.txt
hyperfine --warmup 1 --runs 5 --export-json times.json \
  --prepare "rm -rf out-maskkit" --prepare "rm -rf out-vips; mkdir out-vips" \
  -n maskkit "$maskkit run --prefs $work/prefs -q overlay --from-list list.txt -o out-maskkit -j $jobs" \
  -n "xargs -P vips boolean" \
  "xargs -P $jobs -I{} sh -c 'vips boolean \"\$1\" mark.tif out-vips/\$(basename \"\$1\") or' _ {} < list.txt"
# The ratio, and the same pixels from both (read back with Pillow).
/usr/bin/python3 - "$jobs" "$files" <<'PY'
import glob, json, os, sys
from PIL import Image
jobs, files = sys.argv[1], int(sys.argv[2])
same = sum(Image.open(f).tobytes() == Image.open("out-maskkit/" + os.path.basename(f)[:-4] + "-overlay.tif").tobytes()
           for f in glob.glob("out-vips/*.tif"))
t = {r["command"]: r for r in json.load(open("times.json"))["results"]}
m, v = t["maskkit"]["mean"], t["xargs -P vips boolean"]["mean"]
print(f"{files} grey 2000x2000 TIFFs, -j {jobs} ({os.cpu_count()} cores on the machine)")
print(f"maskkit {m:.3f} s, xargs -P vips boolean {v:.3f} s, ratio maskkit/vips {m / v:.2f}")
print(f"identical outputs: {same} of {files}")
PY
