# The GIMP host test's images and checks, with Debian's python3 (numpy, Pillow, scikit-image).
#   images DIR          writes the test's pictures into DIR (real images: scikit-image's horse,
#                       camera, moon and coins, ImageMagick's rose, made small)
#   mask DUMP OUT       turns a selection dump of the Script-Fu job (width height values...) into
#                       an 8-bit grey PNG mask for the host program
#   shift SELECTION DX DY OUT
#                       the selection (image coordinates) as seen by a layer at offset DX, DY of
#                       the same size: writes it as OUT and prints the bounds of its nonzero part
#                       as X,Y,W,H (the layer's filter rectangle)
#   to8 TIFF PNG        a 16-bit RGBA TIFF brought to 8 bits as GIMP converts (rounding), as PNG
#   same A B            "same" when the two files have the same size, bands and samples, else
#                       what differs
#   overlay16 ORIG MARK RESULT
#                       checks a 16-bit overlay: every sample is 65535 where the mark is white and
#                       exactly the original elsewhere, near white included (a sample from 65343,
#                       which the filter's OR counts as white); prints "ok SET KEPT" or what differs
import io
import subprocess
import sys

import numpy as np
from PIL import Image
import skimage.data
import skimage.filters
import skimage.transform
import tifffile

W, H = 70, 46


def magick(name):
    # An ImageMagick built-in image as an array.
    out = subprocess.run(["convert", name + ":", "-crop", "%dx%d+0+0" % (W, H), "+repage", "-depth", "8",
                          "png24:-"], check=True, capture_output=True).stdout
    return np.array(Image.open(io.BytesIO(out)).convert("RGB"))


def images(folder):
    horse = skimage.transform.resize(skimage.data.horse(), (H, W), order=0, anti_aliasing=False)
    mark = np.where(horse, 0, 255).astype(np.uint8)  # the horse's shape is white
    Image.fromarray(mark, "L").save(folder + "/mark.png")
    coins = skimage.data.coins()[:H * 3:3, :W * 3:3]
    mark2 = np.where(coins > 120, 255, 0).astype(np.uint8)
    Image.fromarray(mark2, "L").save(folder + "/mark2.png")

    moon = skimage.transform.resize(skimage.data.moon(), (H, W), preserve_range=True).astype(np.uint8)
    moon[5:9, 10:40] = 255  # some already white pixels
    Image.fromarray(moon, "L").save(folder + "/grey.png")

    rose = magick("rose")[:, :, :3]
    camera = skimage.transform.resize(skimage.data.camera(), (H, W), preserve_range=True).astype(np.uint8)
    alpha = camera.copy()
    alpha[:, 50:56] = 0  # a band of fully transparent pixels
    rgba = np.dstack([rose, alpha]).astype(np.uint8)
    Image.fromarray(rgba, "RGBA").save(folder + "/rgba.png")
    tifffile.imwrite(folder + "/rgba16.tif", rgba.astype(np.uint16) * 257, photometric="rgb", extrasamples=[2])

    smooth = skimage.filters.gaussian(skimage.data.camera().astype(np.float64) / 255.0, sigma=2)
    grey16 = np.clip(skimage.transform.resize(smooth, (H, W)) * 65535.0, 0, 65535).astype(np.uint16)
    # A bright band around the 16-bit set level (64912 .. 65535), most of it outside the mark.
    grey16[30:40, :] = 65535 - (grey16[30:40, :] // 105)
    Image.fromarray(grey16, "I;16").save(folder + "/grey16.png")


def load(path):
    return np.array(Image.open(path))


def mask(dump, out):
    values = [int(v) for v in open(dump).read().split()]
    w, h = values[0], values[1]
    Image.fromarray(np.array(values[2:2 + w * h], dtype=np.uint8).reshape(h, w), "L").save(out)


def shift(selection, dx, dy, out):
    sel = load(selection)
    h, w = sel.shape
    mask = np.zeros_like(sel)
    # layer pixel (x, y) lies on image pixel (x + dx, y + dy)
    ys, xs = slice(max(0, -dy), min(h, h - dy)), slice(max(0, -dx), min(w, w - dx))
    mask[ys, xs] = sel[ys.start + dy:ys.stop + dy, xs.start + dx:xs.stop + dx]
    Image.fromarray(mask, "L").save(out)
    rows, cols = np.nonzero(mask.any(axis=1))[0], np.nonzero(mask.any(axis=0))[0]
    return "%d,%d,%d,%d" % (cols[0], rows[0], cols[-1] - cols[0] + 1, rows[-1] - rows[0] + 1)


def to8(tiff, png):
    wide = tifffile.imread(tiff).astype(np.int64)
    Image.fromarray(((wide * 255 + 32767) // 65535).astype(np.uint8), "RGBA").save(png)


def same(a, b):
    x, y = load(a), load(b)
    if x.shape != y.shape or x.dtype != y.dtype:
        return "shapes %s %s, types %s %s" % (x.shape, y.shape, x.dtype, y.dtype)
    diff = np.argwhere(x != y)
    if len(diff) == 0:
        return "same"
    first = tuple(diff[0])
    return "%d samples differ, first at %s: %s against %s" % (len(diff), first, x[first], y[first])


def overlay16(orig, mark, result):
    o, m, r = load(orig).astype(np.int64), load(mark), load(result).astype(np.int64)
    if o.shape != r.shape:
        return "shapes %s %s" % (o.shape, r.shape)
    want = np.where(m == 255, 65535, o)
    bad = np.argwhere(want != r)
    if len(bad):
        first = tuple(bad[0])
        return "%d samples wrong, first at %s: %d, want %d (was %d)" % (len(bad), first, r[first], want[first], o[first])
    return "ok %d %d" % (int((m == 255).sum()), int((m != 255).sum()))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "images":
        images(sys.argv[2])
    elif command == "mask":
        mask(sys.argv[2], sys.argv[3])
    elif command == "shift":
        print(shift(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
    elif command == "to8":
        to8(sys.argv[2], sys.argv[3])
    elif command == "same":
        print(same(sys.argv[2], sys.argv[3]))
    elif command == "overlay16":
        print(overlay16(sys.argv[2], sys.argv[3], sys.argv[4]))
