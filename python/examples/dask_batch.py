#!/usr/bin/python3
"""Run a maskkit filter over a folder of images with Dask, on this machine or on a cluster.

Every worker process runs maskkit.run on one image at a time and reads the second image from one
preferences folder that all workers share (on a cluster: a folder on a shared file system, at the
same path on every machine). The second image is stored once, before the batch, from the client.

    # four worker processes on this machine
    /usr/bin/python3 dask_batch.py --workers 4 --prefs ~/masks/prefs --mark mark.png in/ out/
    # a running cluster: point the client at its scheduler
    /usr/bin/python3 dask_batch.py --scheduler tcp://head:8786 --prefs /shared/prefs in/ out/
    # a filter's settings, as the host program's --set takes them
    /usr/bin/python3 dask_batch.py --filter wiener --set k=0.01 --set scaling=stretch --prefs p in/ out/

Image files go through maskkit.run_file, which is `maskkit run` itself: the same formats (TIFF
and PNG, every depth and page the program takes), the same metadata kept, the same refusals and
sentences; so a batch's outputs are byte for byte those of `maskkit run` on the same files, and a
file the program refuses (a 32-bit float TIFF, a JPEG, a damaged file) fails here with its
sentence. .npy arrays go through maskkit.run. Every file of the input folder is taken (none is
skipped for its name, except hidden ones); an output that exists is refused unless --force. A
failed file leaves no output; it does not stop the others; the summary lists each failure with
its reason, and the exit status is 1 when any failed.
"""
import argparse
import os
import sys

import numpy as np

def write_array(path, array, force=False):
    """Writes an array (.npy) beside `path` and renames it into place; an existing `path` is
    refused unless force, as the program refuses one."""
    if not force and os.path.exists(path):
        raise OSError("%s exists (use --force to replace it)" % path)
    folder, name = os.path.split(path)
    part = os.path.join(folder, ".%s.part-%d" % (name, os.getpid()))
    try:
        with open(part, "wb") as f:
            np.save(f, array)
        os.replace(part, path)
    finally:
        if os.path.exists(part):
            os.remove(part)


def parse_settings(items):
    """NAME=VALUE items (--set) as a dict of settings for maskkit.run; ValueError when one has no '='."""
    settings = {}
    for item in items or ():
        name, sep, value = item.partition("=")
        if not sep or not name:
            raise ValueError("a setting is NAME=VALUE, not %r" % item)
        settings[name] = value
    return settings


def filter_file(path, out_dir, filter_name, prefs, settings=None, force=False):
    """One task: filters one file. Returns (name, None) when done, (name, reason) when not."""
    import maskkit  # imported on the worker

    name = os.path.basename(path)
    out = os.path.join(out_dir, name)
    try:
        if path.endswith(".npy"):
            write_array(out, maskkit.run(filter_name, np.load(path), prefs=prefs, **(settings or {})), force)
        else:
            maskkit.run_file(filter_name, path, out, prefs=prefs, force=force, **(settings or {}))
        return name, None
    except (maskkit.Error, ValueError, TypeError, OSError) as e:
        return name, str(e)


def image_files(folder):
    """Every file of the folder but hidden ones: the program, not a list of suffixes, says which
    it can filter."""
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)
                  if not f.startswith(".") and os.path.isfile(os.path.join(folder, f)))


def run_batch(client, paths, out_dir, filter_name, prefs, settings=None, force=False):
    """Maps filter_file over the paths on the client's cluster; the results in input order."""
    os.makedirs(out_dir, exist_ok=True)
    futures = client.map(filter_file, paths, out_dir=out_dir, filter_name=filter_name, prefs=prefs,
                         settings=settings, force=force, pure=False)
    return client.gather(futures)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Run a maskkit filter over a folder with Dask.")
    parser.add_argument("input", help="folder of images")
    parser.add_argument("output", help="folder for the results (made when missing)")
    parser.add_argument("--filter", default="overlay", help="the plug-in to run (default overlay)")
    parser.add_argument("--prefs", required=True,
                        help="the shared preferences folder that holds the second image")
    parser.add_argument("--mark", help="store this image file as the second image first")
    parser.add_argument("--force", action="store_true", help="replace outputs that exist")
    parser.add_argument("--set", action="append", metavar="NAME=VALUE", default=[],
                        help="a setting of the filter (repeatable; 'maskkit list' shows them)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler (tcp://host:8786)")
    where.add_argument("--workers", type=int, default=2, help="local worker processes (default 2)")
    args = parser.parse_args(argv)

    try:
        settings = parse_settings(args.set)
    except ValueError as e:
        parser.error(str(e))
    from dask.distributed import Client, LocalCluster
    import maskkit

    prefs = os.path.abspath(args.prefs)
    if args.mark:
        try:
            maskkit.run_file("store", args.mark, prefs=prefs)
        except maskkit.Error as e:
            print("the mark %s was not stored: %s" % (args.mark, e), file=sys.stderr)
            return 1
    paths = image_files(args.input)
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        results = run_batch(client, paths, os.path.abspath(args.output), args.filter, prefs, settings,
                            args.force)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    failed = [(name, why) for name, why in results if why is not None]
    print("%d done, %d failed" % (len(results) - len(failed), len(failed)))
    for name, why in failed:
        print("  %s: %s" % (name, why))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
