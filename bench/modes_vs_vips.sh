#!/usr/bin/env bash
# The whole program against libvips on the same files, for every kind of page the overlay meets
# most: grey 8-bit, RGB 8-bit, grey 16-bit, CMYK 8-bit and Lab 8-bit, uncompressed TIFF in strips
# of 128 rows, made by vips. For each kind it times `maskkit run overlay` beside
# `vips ifthenelse MARK WHITE IN` (the same result: white where the mark is white, the page
# elsewhere) and `maskkit run or` beside `vips boolean IN MARK or`, the runs interleaved (each
# round runs every command once, so drift on a shared machine falls on all of them alike), and
# prints the median wall time of N rounds, the peak resident memory (GNU time's %M), and the
# ratios maskkit / vips. It also checks that the overlay equals ifthenelse pixel for pixel. Every
# run starts after a sync (outside its time), so that no run pays for the pages another left dirty.
#   bench/modes_vs_vips.sh [BUILD_DIR] [SIDE] [ROUNDS]     (defaults: build, 8000, 7)
# The second image (the mark) is stored once, outside the timing, at the page's size, so both
# programs combine the same number of pixels. Needs libvips-tools, GNU time (package time) and
# python3; installs the first two when run as root. About 2 GB under $TMPDIR (/tmp) at 8000, 21 GB at 20000.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
side=${2:-8000}
rounds=${3:-7}
need=()
command -v vips >/dev/null || need+=(libvips-tools)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run: sudo apt-get install -y ${need[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
maskkit="$build/bin/maskkit"
[ -x "$maskkit" ] || { echo "build maskkit first (scripts/test.sh)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/maskkit-modes-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2/1e6}' /proc/meminfo); pages ${side}x${side}, $rounds rounds"

# The inputs. `vips tiffsave` without --tile writes strips of 128 rows (note: in vips 8.14 the
# command line's --tile=false still sets the flag and writes tiles, so it is left out).
vips gaussnoise n1.v "$side" "$side" --mean 128 --sigma 40
vips gaussnoise n2.v "$side" "$side" --mean 100 --sigma 50
vips gaussnoise n3.v "$side" "$side" --mean 150 --sigma 30
vips gaussnoise n4.v "$side" "$side" --mean 80 --sigma 60
vips cast n1.v g8.v uchar
vips cast n2.v g8b.v uchar
vips cast n3.v g8c.v uchar
vips cast n4.v g8d.v uchar
vips tiffsave g8.v grey8.tif
vips bandjoin "g8.v g8b.v g8c.v" rgb.v
vips tiffsave rgb.v rgb8.tif
vips linear n1.v n16.v 256 64
vips cast n16.v g16.v ushort
vips copy g16.v g16i.v --interpretation grey16
vips tiffsave g16i.v grey16.tif
vips bandjoin "g8.v g8b.v g8c.v g8d.v" cmyk4.v
vips copy cmyk4.v cmyk.v --interpretation cmyk
vips tiffsave cmyk.v cmyk8.tif
vips colourspace rgb.v lab.v lab
vips Lab2LabQ lab.v labq.v
vips tiffsave labq.v lab8.tif
rm -f n*.v g8b.v g8c.v g8d.v cmyk4.v lab.v
# The mark (0 and 255) and the white pages ifthenelse takes where the mark is white: the file
# values of white in each kind (CMYK: no ink; Lab: L 100, a = b = 0).
vips gaussnoise m.v "$side" "$side" --mean 128 --sigma 60
vips relational_const m.v m1.v more 200
vips cast m1.v mark.tif uchar
vips black z.v "$side" "$side"
vips linear z.v w.v 1 255
vips cast w.v white-grey8.tif uchar
vips bandjoin_const white-grey8.tif white-rgb8.v "255 255"
vips tiffsave white-rgb8.v white-rgb8.tif
vips linear z.v w16.v 1 65535
vips cast w16.v white-grey16.tif ushort
vips black c.v "$side" "$side" --bands 4
vips cast c.v c8.v uchar
vips copy c8.v cw.v --interpretation cmyk
vips tiffsave cw.v white-cmyk8.tif
vips black l.v "$side" "$side" --bands 3
vips linear l.v lw.v "1 1 1" "100 0 0"
vips copy lw.v lwi.v --interpretation lab
vips Lab2LabQ lwi.v lwq.v
vips tiffsave lwq.v white-lab8.tif
rm -f m.v m1.v z.v w.v w16.v c.v c8.v cw.v l.v lw.v lwi.v lwq.v white-rgb8.v
for f in grey8 rgb8 grey16 cmyk8 lab8; do
  tiffinfo "$f.tif" 2>/dev/null | grep -q "Rows/Strip: 128" || { echo "$f.tif is not in strips of 128 rows" >&2; exit 1; }
done
"$maskkit" run --prefs "$work/prefs" -q store mark.tif

python3 - "$maskkit" "$work" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
maskkit, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
prefs = os.path.join(work, "prefs")
kinds = ["grey8", "rgb8", "grey16", "cmyk8", "lab8"]
def commands(k):
    return {
        "mk overlay": [maskkit, "run", "--prefs", prefs, "-q", "-f", "overlay", f"{k}.tif", f"mk-ov-{k}.tif"],
        "vips ifthenelse": ["vips", "ifthenelse", "mark.tif", f"white-{k}.tif", f"{k}.tif", f"vips-ite-{k}.tif"],
        "mk or": [maskkit, "run", "--prefs", prefs, "-q", "-f", "or", f"{k}.tif", f"mk-or-{k}.tif"],
        "vips boolean": ["vips", "boolean", f"{k}.tif", "mark.tif", f"vips-or-{k}.tif", "or"],
    }
times = {}
rss = {}
def run(key, argv):
    os.sync()  # the writes before it are on the disk: no run pays for another's dirty pages
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "rss.txt"] + argv, check=True,
                   stdout=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    if key[1] in ("mk or", "vips boolean"):  # outputs not compared afterwards go at once (disk room)
        os.remove([a for a in argv if a.endswith(".tif")][-1])
    times.setdefault(key, []).append(t)
    rss.setdefault(key, []).append(int(open("rss.txt").read().split()[-1]))
for k in kinds:  # one run of each outside the figures: the files into the system's cache
    for name, argv in commands(k).items():
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        if name in ("mk or", "vips boolean"):
            os.remove([a for a in argv if a.endswith(".tif")][-1])
for r in range(rounds):
    for k in kinds:
        for name, argv in commands(k).items():
            run((k, name), argv)
med = lambda key: statistics.median(times[key])
mb = lambda key: max(rss[key]) / 1024
print()
print(f"{'kind':8} {'overlay s':>10} {'ite s':>8} {'ratio':>6} {'MB mk/vips':>12} | {'or s':>7} {'bool s':>7} {'ratio':>6} {'MB mk/vips':>12}")
for k in kinds:
    a, b, c, d = (k, "mk overlay"), (k, "vips ifthenelse"), (k, "mk or"), (k, "vips boolean")
    print(f"{k:8} {med(a):10.3f} {med(b):8.3f} {med(a)/med(b):6.2f} {mb(a):5.0f}/{mb(b):<6.0f} | "
          f"{med(c):7.3f} {med(d):7.3f} {med(c)/med(d):6.2f} {mb(c):5.0f}/{mb(d):<6.0f}")
PY

# The overlay is "white where the mark is white, the page elsewhere": ifthenelse's result.
status=0
for k in grey8 rgb8 grey16 cmyk8 lab8; do
  vips relational "mk-ov-$k.tif" "vips-ite-$k.tif" same.v equal
  if [ "$(vips min same.v | cut -d. -f1)" = "255" ]; then echo "$k: maskkit's overlay equals vips ifthenelse pixel for pixel"
  else echo "$k: maskkit's overlay differs from vips ifthenelse" >&2; status=1; fi
done
exit $status
