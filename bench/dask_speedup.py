#!/usr/bin/python3
"""The speed-up of a Dask batch from 1 to 4 worker processes: 64 grey photographs of 2000 x 2000
(TIFF files) filtered with the overlay, each worker reading the second image from one shared
preferences folder, through the batch code of python/examples/dask_batch.py.

Reference in the same run: the same batch in this process, one file after another. Every figure
is the best of --repeat runs with the cluster already started and warmed (plug-ins loaded).

    PYTHONPATH=build/python:python/examples /usr/bin/python3 bench/dask_speedup.py
"""
import argparse
import os
import shutil
import sys
import tempfile
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "examples"))
import dask_batch  # noqa: E402
import maskkit  # noqa: E402


def make_inputs(folder, count, size):
    """count grey images of size x size cut and flipped from skimage's photographs."""
    import skimage.data
    from PIL import Image

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        photos = [skimage.data.camera(), skimage.data.moon(), skimage.data.coins()]
    paths = []
    for i in range(count):
        p = photos[i % len(photos)]
        tile = np.tile(p, (size // p.shape[0] + 1, size // p.shape[1] + 1))
        tile = np.roll(tile, (i * 37, i * 53), axis=(0, 1))[:size, :size]
        path = os.path.join(folder, "img%03d.tif" % i)
        Image.fromarray(np.ascontiguousarray(tile)).save(path)
        paths.append(path)
    return paths


def best_of(repeat, fn):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", type=int, default=64)
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    work = tempfile.mkdtemp(prefix="maskkit-dask-bench-")
    try:
        inputs, out, prefs = os.path.join(work, "in"), os.path.join(work, "out"), os.path.join(work, "prefs")
        os.makedirs(inputs)
        paths = make_inputs(inputs, args.images, args.size)
        mark = np.zeros((args.size, args.size), np.uint8)
        mark[::16, :] = 255
        maskkit.store(mark, prefs=prefs)

        def serial():
            os.makedirs(out, exist_ok=True)
            for p in paths:
                name, why = dask_batch.filter_file(p, out, "overlay", prefs)
                assert why is None, why

        serial()
        t_serial = best_of(args.repeat, serial)
        print("cores %d, %d images of %dx%d grey, best of %d" %
              (os.cpu_count(), args.images, args.size, args.size, args.repeat))
        print("%-22s %8.3f s" % ("in process, serial", t_serial))
        figures = {}
        for n in args.workers:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                       dashboard_address=None, local_directory=work)
            client = Client(cluster)
            try:
                def batch():
                    results = dask_batch.run_batch(client, paths, out, "overlay", prefs)
                    assert all(why is None for _, why in results)

                dask_batch.run_batch(client, paths[:2 * n], out, "overlay", prefs)  # warm up
                figures[n] = best_of(args.repeat, batch)
            finally:
                client.close()
                cluster.close()
            print("%-22s %8.3f s   speed-up over 1 worker %5.2f   over serial %5.2f" %
                  ("dask, %d worker%s" % (n, "" if n == 1 else "s"), figures[n],
                   figures[min(figures)] / figures[n], t_serial / figures[n]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
