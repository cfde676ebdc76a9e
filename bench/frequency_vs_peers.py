#!/usr/bin/python3
"""The frequency-domain filters of the Python module beside their peers, in one process: median
time of interleaved rounds (after a warm-up) of maskkit.run('convolve' / 'correlate' /
'spectrum' / 'wiener') and of OpenCV, scipy and scikit-image doing the same work on the same
image, reported as the ratio maskkit / peer (below 1: maskkit is faster).

    PYTHONPATH=build/python taskset -c 0-11 /usr/bin/python3 bench/frequency_vs_peers.py

The peers: convolve against the faster of cv2.filter2D (float32, BORDER_REFLECT) and
scipy.signal.fftconvolve (float32); correlate against the faster of cv2.matchTemplate
(TM_CCOEFF_NORMED, the same normalised correlation) and scipy.signal.fftconvolve with the
flipped template; spectrum against scipy.fft.fft2 of the float32 image (one worker and as many
workers as maskkit has threads); wiener against skimage.restoration.wiener; a 12000 x 12000
convolve against numpy's own FFT convolution (numpy.fft.rfft2, the image padded by the kernel);
maskkit.ffts / forward_ft with set_threads(4) against scipy.fft.fft / fft2 with workers=4.
maskkit gets the uint8 image, the peers its float32 copy (what maskkit computes in). Each run
of maskkit also checks that the preferences folder holds the same files after it as before
(no working image spilled into files).

Peers: Debian's python3-opencv, python3-scipy, python3-skimage (scripts/packages.txt).
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

import maskkit

try:
    import cv2
except ImportError:  # the table says so
    cv2 = None
import scipy.fft
import scipy.signal
import skimage.restoration


def listing(folder):
    """Names and sizes of everything under the folder."""
    out = []
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            out.append((os.path.relpath(path, folder), os.path.getsize(path)))
    return sorted(out)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def interleaved(calls, rounds):
    """Median seconds of each call over `rounds` interleaved rounds, after one warm-up each."""
    for call in calls.values():
        call()
    times = {name: [] for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            times[name].append(timed(call))
    return {name: statistics.median(t) for name, t in times.items()}


def photo(side, rng):
    """A smooth picture with edges and noise (uint8), so every filter has structure to work on."""
    y, x = np.mgrid[0:side, 0:side].astype(np.float32) / side
    v = 110 + 60 * np.sin(9 * x + 4 * y) * np.cos(7 * y) + 40 * ((x - 0.5) ** 2 + (y - 0.4) ** 2 < 0.05)
    v += rng.normal(0, 8, (side, side)).astype(np.float32)
    return np.clip(v, 0, 255).astype(np.uint8)


def kernel_of(size):
    """A round blur kernel (uint8 weights, white centre) of size x size."""
    y, x = np.mgrid[0:size, 0:size] - size // 2
    r = np.hypot(x, y) / (size / 2)
    return np.clip(255 * (1.0 - r), 0, 255).astype(np.uint8)


ROWS = []


def row(name, ours, peers):
    best = min(peers, key=peers.get)
    ROWS.append((name, ours, best, peers[best]))
    print("%-40s maskkit %8.1f ms   %-24s %8.1f ms   ratio %5.2f" %
          (name, ours * 1e3, best, peers[best] * 1e3, ours / peers[best]), flush=True)


def run_checked(prefs, name, image, **settings):
    """maskkit.run with the check that the preferences folder is unchanged by the run."""
    before = listing(prefs)
    out = maskkit.run(name, image, prefs=prefs, **settings)
    after = listing(prefs)
    if before != after:
        print("  !! %s wrote into the preferences folder: %s" %
              (name, sorted(set(after) - set(before))), file=sys.stderr)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--sides", default="2048,4096", help="image sides (default 2048,4096)")
    parser.add_argument("--kernels", default="31,255", help="kernel sides (default 31,255)")
    parser.add_argument("--big", type=int, default=12000, help="side of the large convolve (0: none)")
    parser.add_argument("--only", default="", help="comma list of parts: convolve,correlate,spectrum,wiener,big,fft")
    args = parser.parse_args()
    parts = set(args.only.split(",")) if args.only else {"convolve", "correlate", "spectrum", "wiener", "big", "fft"}
    rng = np.random.default_rng(1)
    threads = maskkit.threads()
    print("maskkit threads %d, cv2 %s threads %s, scipy %s" %
          (threads, cv2.__version__ if cv2 else "-", cv2.getNumThreads() if cv2 else "-", scipy.__version__))
    sides = [int(s) for s in args.sides.split(",") if s]
    ksizes = [int(s) for s in args.kernels.split(",") if s]
    with tempfile.TemporaryDirectory() as prefs:
        for side in sides:
            img8 = photo(side, rng)
            img = img8.astype(np.float32)
            for ks in ksizes:
                k8 = kernel_of(ks)
                k = k8.astype(np.float32)
                kn = k / k.sum()
                maskkit.store(k8, prefs=prefs)
                tag = "%d^2 k%d^2" % (side, ks)
                if "convolve" in parts:
                    peers = {"scipy.fftconvolve": lambda: scipy.signal.fftconvolve(img, kn, mode="same")}
                    if cv2:
                        # filter2D correlates: the flipped kernel convolves.
                        peers["cv2.filter2D"] = lambda: cv2.filter2D(img, -1, kn[::-1, ::-1].copy(),
                                                                     borderType=cv2.BORDER_REFLECT)
                    calls = {"maskkit": lambda: run_checked(prefs, "convolve", img8)}
                    calls.update(peers)
                    t = interleaved(calls, args.rounds)
                    row("convolve " + tag, t.pop("maskkit"), t)
                if "correlate" in parts:
                    peers = {"scipy.fftconvolve": lambda: scipy.signal.fftconvolve(
                        img, (k - k.mean())[::-1, ::-1], mode="same")}
                    if cv2:
                        peers["cv2.matchTemplate"] = lambda: cv2.matchTemplate(img, k, cv2.TM_CCOEFF_NORMED)
                    calls = {"maskkit": lambda: run_checked(prefs, "correlate", img8)}
                    calls.update(peers)
                    t = interleaved(calls, args.rounds)
                    row("correlate " + tag, t.pop("maskkit"), t)
                if "wiener" in parts:
                    calls = {"maskkit": lambda: run_checked(prefs, "wiener", img8, k=0.01),
                             "skimage.wiener": lambda: skimage.restoration.wiener(
                                 img / 255.0, kn, 0.01, clip=False)}
                    t = interleaved(calls, args.rounds)
                    row("wiener " + tag, t.pop("maskkit"), t)
            if "spectrum" in parts:
                calls = {"maskkit": lambda: run_checked(prefs, "spectrum", img8),
                         "scipy.fft2": lambda: scipy.fft.fft2(img),
                         "scipy.fft2 workers=%d" % threads: lambda: scipy.fft.fft2(img, workers=threads)}
                t = interleaved(calls, args.rounds)
                ours = t.pop("maskkit")
                for name, value in t.items():
                    row("spectrum %d^2" % side, ours, {name: value})
        if "big" in parts and args.big:
            side, ks = args.big, 31
            img8 = photo(side, rng)
            img = img8.astype(np.float32)
            k8 = kernel_of(ks)
            kn = k8.astype(np.float64) / k8.sum()
            maskkit.store(k8, prefs=prefs)

            def numpy_convolve():
                s = (side + ks - 1, side + ks - 1)
                full = np.fft.irfft2(np.fft.rfft2(img, s) * np.fft.rfft2(kn, s), s)
                return full[ks // 2:ks // 2 + side, ks // 2:ks // 2 + side]

            calls = {"maskkit": lambda: run_checked(prefs, "convolve", img8),
                     "numpy rfft2": numpy_convolve}
            t = interleaved(calls, max(1, min(args.rounds, 3)))
            row("convolve %d^2 k%d^2" % (side, ks), t.pop("maskkit"), t)
    if "fft" in parts:
        maskkit.set_threads(4)
        for side in sides:
            z = (rng.standard_normal((side, side)) + 1j * rng.standard_normal((side, side))).astype(np.complex64)
            calls = {"maskkit": lambda: maskkit.ffts(z),
                     "scipy.fft workers=4": lambda: scipy.fft.fft(z, axis=-1, workers=4)}
            t = interleaved(calls, args.rounds)
            row("ffts rows %d x %d (4 threads)" % (side, side), t.pop("maskkit"), t)
            calls = {"maskkit": lambda: maskkit.forward_ft(z),
                     "scipy.fft2 workers=4": lambda: scipy.fft.fft2(z, workers=4)}
            t = interleaved(calls, args.rounds)
            row("forward_ft %d^2 (4 threads)" % side, t.pop("maskkit"), t)
        maskkit.set_threads(0)
    print()
    print("| case | maskkit ms | peer | peer ms | maskkit/peer |")
    print("|---|---:|---|---:|---:|")
    for name, ours, peer, theirs in ROWS:
        print("| %s | %.1f | %s | %.1f | %.2f |" % (name, ours * 1e3, peer, theirs * 1e3, ours / theirs))


if __name__ == "__main__":
    main()
