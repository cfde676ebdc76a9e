#!/usr/bin/python3
"""Makes the sample images of maskkit's demo: a grey picture with many grey levels and a binary
mark image of the same size (0 and 255 only). Run with Debian's python3 (it has Pillow):
    /usr/bin/python3 samples/make_samples.py samples/
The images are generated, not photographed; they are free of any right (CC0)."""
import math
import sys

from PIL import Image, ImageDraw

W, H = 320, 200


def grey_picture():
    im = Image.new("L", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            # A diagonal ramp with soft rings: every grey level from 0 to 255 occurs.
            ramp = (x + y) * 255 / (W + H - 2)
            ring = 40 * math.sin(math.hypot(x - W * 0.65, y - H * 0.4) / 9.0)
            px[x, y] = max(0, min(255, int(ramp + ring)))
    return im


def mark_picture():
    im = Image.new("L", (W, H), 0)
    d = ImageDraw.Draw(im)
    d.rectangle([12, 12, W - 13, H - 13], outline=255, width=3)   # a frame
    d.ellipse([40, 50, 130, 140], outline=255, width=6)          # a ring
    d.line([(160, 40), (290, 160)], fill=255, width=5)          # two crossing strokes
    d.line([(160, 160), (290, 40)], fill=255, width=5)
    for i in range(8):                                             # a row of dots
        d.ellipse([40 + 30 * i, 165, 50 + 30 * i, 175], fill=255)
    return im.point(lambda v: 255 if v >= 128 else 0)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    grey_picture().save(out + "/grey.png")
    mark_picture().save(out + "/mark.png")
