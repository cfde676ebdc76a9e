#!/usr/bin/python3
# Makes the seed corpora of the image-reader fuzz targets: small files of many layouts, written
# by independent tools (tifffile, Pillow, libtiff's tiffcp). Run from the repository's top:
#   /usr/bin/python3 fuzz/make_corpus.py
import os, subprocess, numpy as np, tifffile
from PIL import Image

T, P = "fuzz/corpus/tiff_reader", "fuzz/corpus/png_reader"
rng = np.random.default_rng(7)

def arr(shape, dtype=np.uint8):
    hi = 2 if dtype == bool else (65536 if dtype == np.uint16 else 256)
    return rng.integers(0, hi, shape).astype(dtype)

W, H = 9, 7
tw = lambda name, a, **k: tifffile.imwrite(os.path.join(T, name), a, **k)
tw("grey8-strips.tif", arr((H, W)), rowsperstrip=2)
tw("grey16-zlib.tif", arr((H, W), np.uint16), compression="zlib", predictor=True)
subprocess.run(["tiffcp", "-c", "lzw:2", os.path.join(T, "grey16-zlib.tif"), os.path.join(T, "grey16-lzw.tif")], check=True)
tw("rgb8-deflate.tif", arr((H, W, 3)), photometric="rgb", compression="zlib")
tw("rgb8-tiles.tif", arr((32, 40, 3)), photometric="rgb", tile=(16, 16))
tw("rgb16-planar.tif", arr((3, H, W), np.uint16), photometric="rgb", planarconfig="separate")
tw("rgba8-tiles-planar.tif", arr((4, 20, 18)), photometric="rgb", planarconfig="separate", tile=(16, 16), extrasamples=[2])
tw("float32.tif", rng.random((H, W)).astype(np.float32), compression="zlib")
tw("cmyk8.tif", arr((H, W, 4)), photometric="separated")
tw("cmyk16.tif", arr((H, W, 4), np.uint16), photometric="separated")
subprocess.run(["tiffcp", "-c", "packbits", os.path.join(T, "cmyk16.tif"), os.path.join(T, "cmyk16-packbits.tif")], check=True)
tw("cielab8.tif", arr((H, W, 3)), photometric="cielab")
tw("icclab16.tif", arr((H, W, 3), np.uint16), photometric=9)
tw("miniswhite8.tif", arr((H, W)), photometric="miniswhite", resolution=(300, 300))
tw("multichannel.tif", arr((H, W, 5)), photometric="minisblack", extrasamples=[0, 0, 0, 0], planarconfig="contig")
tw("palette.tif", arr((H, W)), photometric="palette", colormap=arr((3, 256), np.uint16))
with tifffile.TiffWriter(os.path.join(T, "pages3.tif")) as t:
    for i in range(3):
        t.write(arr((4, 5)), description="page %d" % i, software="seed")
Image.fromarray(arr((H, W), bool)).save(os.path.join(T, "bilevel-g4.tif"), compression="group4")
Image.fromarray(arr((H, W, 3))).save(os.path.join(T, "rgb-jpeg.tif"), compression="jpeg")
Image.fromarray(arr((H, W, 3))).save(os.path.join(T, "ycbcr.tif"), compression="jpeg")
subprocess.run(["tiffcp", "-c", "lzw:2", os.path.join(T, "grey8-strips.tif"), os.path.join(T, "botright-lzw.tif")], check=True)
subprocess.run(["tiffset", "-s", "274", "3", os.path.join(T, "botright-lzw.tif")], check=True)
subprocess.run(["tiffcp", "-8", os.path.join(T, "rgb8-tiles.tif"), os.path.join(T, "bigtiff.tif")], check=True)

pw = lambda name, im, **k: im.save(os.path.join(P, name), **k)
pw("grey8.png", Image.fromarray(arr((H, W))))
pw("grey16.png", Image.fromarray(arr((H, W), np.uint16)))
pw("grey1.png", Image.fromarray(arr((H, W), bool)))
pw("rgb8-interlaced.png", Image.fromarray(arr((H, W, 3))), interlace=1)
pw("rgba8.png", Image.fromarray(arr((H, W, 4)), "RGBA"), dpi=(72, 72))
pw("la8.png", Image.fromarray(arr((H, W, 2)), "LA"))
pw("palette-trns.png", Image.fromarray(arr((H, W))).convert("P"), transparency=3)
from PIL import PngImagePlugin
info = PngImagePlugin.PngInfo(); info.add_text("Title", "seed"); info.add_itxt("Comment", "ünïcode", "de", "Kommentar"); info.add_text("Big", "z" * 300, zip=True)
pw("text-gamma.png", Image.fromarray(arr((H, W, 3))), pnginfo=info)
