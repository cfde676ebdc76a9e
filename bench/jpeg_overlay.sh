#!/usr/bin/env bash
# A 24-megapixel JPEG (6000 x 4000, quality 85, 4:2:0) with a small mark (200 x 120 pixels at
# 1000,600) overlaid by maskkit, by vips (draw_rect, saved at the same quality) and by ImageMagick
# (-draw, same quality): each one's time, its ratio to a plain djpeg | cjpeg round trip of the
# same file in the same run (the machine is shared, so only ratios travel), and the PSNR of the
# output against the input outside the mark's MCUs (decoded by djpeg -nosmooth): infinite where
# every block outside the mark is kept. Usage: bench/jpeg_overlay.sh [MASKKIT] (default build/bin).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
maskkit=${1:-$top/build/bin/maskkit}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys, numpy as np
from PIL import Image
from skimage import data
d = sys.argv[1]
Image.fromarray(data.astronaut()).resize((6000, 4000), Image.LANCZOS).save(d + "/big.jpg", quality=85, subsampling=2)
m = np.zeros((720, 1200), np.uint8); m[600:720, 1000:1200] = 255
Image.fromarray(m).save(d + "/mark.png")
PY
"$maskkit" run store "$work/mark.png" --prefs "$work/prefs" -q
t() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
ref=$(t sh -c "djpeg '$work/big.jpg' | cjpeg -quality 85 > '$work/ref.jpg'")
tm=$(t "$maskkit" run overlay "$work/big.jpg" "$work/maskkit.jpg" --prefs "$work/prefs" -q)
tv=$(t sh -c "vips copy '$work/big.jpg' '$work/v.v' && vips draw_rect '$work/v.v' 255 1000 600 200 120 --fill && vips jpegsave '$work/v.v' '$work/vips.jpg' --Q 85")
ti=$(t /usr/bin/convert "$work/big.jpg" -fill white -draw "rectangle 1000,600 1199,719" -quality 85 "$work/magick.jpg")
/usr/bin/python3 - "$work" "$ref" "$tm" "$tv" "$ti" <<'PY'
import io, subprocess, sys, numpy as np
from PIL import Image
d, ref = sys.argv[1], float(sys.argv[2])
def dec(p): return np.asarray(Image.open(io.BytesIO(subprocess.run(["djpeg", "-nosmooth", "-pnm", p], capture_output=True, check=True).stdout))).astype(float)
a = dec(d + "/big.jpg")
keep = np.ones(a.shape[:2], bool); keep[592:720, 992:1200] = False  # the mark's 16-pixel MCUs
for name, t in zip(("maskkit", "vips", "ImageMagick"), sys.argv[3:]):
    b = dec(d + "/" + {"maskkit": "maskkit", "vips": "vips", "ImageMagick": "magick"}[name] + ".jpg")
    mse = ((a[keep] - b[keep]) ** 2).mean()
    psnr = "inf" if mse == 0 else "%.2f dB" % (10 * np.log10(255 ** 2 / mse))
    print("%-12s %6.2f s  %5.2f x the djpeg|cjpeg round trip  PSNR outside the mark: %s" % (name, float(t), float(t) / ref, psnr))
print("reference    %6.2f s  (djpeg | cjpeg -quality 85)" % ref)
PY
