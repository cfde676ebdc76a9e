#!/usr/bin/python3
"""The fixed cost of one call of the Python module: maskkit.run("overlay", ...) on a 64 x 64 grey
image (so small that the pixels cost next to nothing), beside the reference np.where(mark, 255,
image) on the same array in the same run, which does the overlay's work in numpy. Reported: the
median time of a call of each and their ratio. Also the same for maskkit.store of a 64 x 64 mark.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_call.py
"""
import argparse
import statistics
import tempfile
import time

import numpy as np

import maskkit


def median_seconds(call, count, rounds):
    """The median over `rounds` of the mean time of `count` calls."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(count):
            call()
        times.append((time.perf_counter() - start) / count)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=500, help="calls a round (default 500)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds (default 7)")
    args = parser.parse_args()
    rng = np.random.default_rng(1)
    image = rng.integers(0, 256, (64, 64), dtype=np.uint8)
    mark = np.where(rng.random((64, 64)) > 0.5, 255, 0).astype(np.uint8)
    white = mark == 255
    with tempfile.TemporaryDirectory() as prefs:
        maskkit.store(mark, prefs=prefs)
        got = maskkit.run("overlay", image, prefs=prefs)  # loads the plug-in, makes the preference file
        # A file changed a moment ago is read again on every run until its times are old enough
        # that a later change would show in them (a tenth of a second): the figure is that of a
        # mark stored before, as in use.
        time.sleep(0.25)
        reference = np.where(white, np.uint8(255), image)
        assert np.array_equal(got, reference), "the overlay and the reference differ"
        run = median_seconds(lambda: maskkit.run("overlay", image, prefs=prefs), args.count, args.rounds)
        where = median_seconds(lambda: np.where(white, np.uint8(255), image), args.count, args.rounds)
        store = median_seconds(lambda: maskkit.store(mark, prefs=prefs), max(1, args.count // 5), args.rounds)
    print("maskkit.run('overlay', 64x64 uint8): %8.1f us a call" % (run * 1e6))
    print("np.where on the same array:         %8.1f us a call" % (where * 1e6))
    print("ratio run / np.where:               %8.1f" % (run / where))
    print("maskkit.store(64x64 mark):          %8.1f us a call (%.1f x np.where)" % (store * 1e6, store / where))


if __name__ == "__main__":
    main()
