"""The Boolean filters on numpy arrays against numpy computations of their rules, on photographs:
8 and 16 bits, grey, RGB and alpha, second images of another size and channel count, a selection
mask and a rectangle, and runs from several threads."""
import sys
import threading
import time

import numpy as np
import pytest

import maskkit
from reference import FILTERS, expected_run, to_interface

KINDS = ("grey8", "rgb8", "grey16", "rgb16", "greyalpha8", "rgba8", "rgba16")


@pytest.fixture(scope="module")
def stored(tmp_path_factory, marks):
    """A preferences folder holding the grey mark, and the mark."""
    folder = str(tmp_path_factory.mktemp("prefs"))
    maskkit.store(marks["grey"], prefs=folder)
    return folder, marks["grey"]


@pytest.mark.parametrize("rule", FILTERS)
@pytest.mark.parametrize("kind", KINDS)
def test_rule_matches_numpy(stored, photos, rule, kind):
    folder, mark = stored
    image = photos[kind]
    before = image.copy()
    out = maskkit.run(rule, image, prefs=folder)
    assert out.dtype == image.dtype and out.shape == image.shape
    np.testing.assert_array_equal(out, expected_run(rule, image, mark))
    np.testing.assert_array_equal(image, before)  # the caller's array is left alone


def test_overlay_keeps_every_unchanged_sample_exactly(stored, photos):
    # Where neither the image nor the mark is set, overlay changes nothing: those 16-bit samples
    # come back with their own values, not rounded through the interface's range.
    folder, mark = stored
    for kind in ("grey16", "rgb16", "rgba16"):
        image = photos[kind]
        out = maskkit.run("overlay", image, prefs=folder)
        colours = 3 if image.ndim == 3 and image.shape[2] >= 3 else 1
        v = to_interface(image)
        current_set = (v[..., :colours].sum(axis=-1) >= 32672 * colours)
        mark_set = np.zeros(image.shape[:2], bool)
        mark_set[:mark.shape[0], :mark.shape[1]] = (mark == 255)[:image.shape[0], :image.shape[1]]
        keep = ~current_set & ~mark_set  # transparent pixels too: they keep their colour
        assert keep.sum() > 1000
        np.testing.assert_array_equal(out[keep], image[keep])
        opaque = image[..., colours] != 0 if image.ndim == 3 and image.shape[2] > colours else True
        assert set(np.unique(out[mark_set & opaque])) <= {65535} | set(np.unique(image[..., colours:]))


def test_16bit_overlay_gives_near_white_back_outside_the_mark(stored, photos):
    # A bright 16-bit photograph whose samples lie around the 16-bit set level (65343 of 65535):
    # overlay sets only where the mark is white; every other sample comes back exactly, those
    # that would count as white for "or" included.
    folder, mark = stored
    for kind in ("grey16", "rgb16", "rgba16"):
        photo = photos[kind]
        planes = photo if photo.ndim == 3 else photo[..., None]
        colours = 3 if planes.shape[2] >= 3 else 1
        near = planes.copy()
        near[..., :colours] = 65535 - (planes[..., :colours] // 64)  # 64512 .. 65535, photo-like
        if planes.shape[2] > colours:
            near[..., colours] = np.maximum(planes[..., colours], 1)  # opaque: the colour counts
        near = near.reshape(photo.shape)
        before = near.copy()
        out = maskkit.run("overlay", near, prefs=folder)
        np.testing.assert_array_equal(near, before)
        near3, out3 = near.reshape(planes.shape), out.reshape(planes.shape)
        marked = np.zeros(near.shape[:2], bool)
        h, w = min(mark.shape[0], near.shape[0]), min(mark.shape[1], near.shape[1])
        marked[:h, :w] = mark[:h, :w] == 255
        outside = near3[~marked][:, :colours]
        interface = (outside.astype(np.int64) * 32768 + 32767) // 65535
        counts_white = (interface.sum(axis=-1) >= 32672 * colours) & (outside != 65535).any(axis=-1)
        assert counts_white.sum() > 1000, kind  # near-white that is not full white, outside the mark
        np.testing.assert_array_equal(out3[~marked], near3[~marked])
        assert (out3[marked][:, :colours] == 65535).all(), kind
        np.testing.assert_array_equal(out3[..., colours:], near3[..., colours:])


def test_alpha_plane_comes_back_and_transparent_pixels_keep_their_colour(stored, photos):
    folder, mark = stored
    for kind, white in (("rgba8", 255), ("rgba16", 65535), ("greyalpha8", 255)):
        image = photos[kind]
        out = maskkit.run("overlay", image, prefs=folder)
        np.testing.assert_array_equal(out[..., -1], image[..., -1])
        transparent = image[..., -1] == 0
        assert transparent.any()
        # Counted as white, the overlay leaves them as they were: their own colour comes back.
        np.testing.assert_array_equal(out[transparent], image[transparent])
        assert (image[transparent][..., :-1] != white).any()


@pytest.mark.parametrize("kind", ("grey8", "rgb8", "grey16", "rgba8"))
def test_rgb_second_image(prefs, photos, marks, kind):
    # A grey image takes the average of an RGB second image: (255, 255, 254) averages to 254, clear.
    maskkit.store(marks["rgb"], prefs=prefs)
    for rule in FILTERS:
        out = maskkit.run(rule, photos[kind], prefs=prefs)
        np.testing.assert_array_equal(out, expected_run(rule, photos[kind], marks["rgb"]))


def test_16bit_mark_serves_both_depths(prefs, photos):
    # A 16-bit store keeps its own copy exactly and derives the 8-bit one by rounding.
    mark = photos["grey16"][:200, :260].copy()
    maskkit.store(mark, prefs=prefs)
    for kind in ("grey16", "grey8", "rgb16"):
        for rule in ("overlay", "equivalence"):
            out = maskkit.run(rule, photos[kind], prefs=prefs)
            np.testing.assert_array_equal(out, expected_run(rule, photos[kind], mark))


def test_mask_blends_and_rect_limits(stored, photos):
    folder, mark = stored
    image = photos["rgb16"]
    selection = np.ascontiguousarray(photos["grey8"][:image.shape[0], :image.shape[1]])
    if selection.shape != image.shape[:2]:
        selection = np.resize(selection, image.shape[:2]).astype(np.uint8)
    selection[:40, :40] = 255
    selection[40:80, :40] = 0
    for rect in (None, (30, 20, 200, 150)):
        out = maskkit.run("overlay", image, prefs=folder, mask=selection, rect=rect)
        np.testing.assert_array_equal(out, expected_run("overlay", image, mark, mask=selection, rect=rect))
    boolean = selection > 128
    out = maskkit.run("or", photos["grey8"][:image.shape[0], :image.shape[1]].copy(), prefs=folder,
                      mask=np.ascontiguousarray(boolean[:300]), rect=None)
    grey = photos["grey8"][:image.shape[0], :image.shape[1]]
    np.testing.assert_array_equal(out, expected_run("or", grey, mark, mask=boolean[:300]))


def test_rect_alone(stored, photos):
    folder, mark = stored
    image = photos["grey8"]
    rect = (100, 50, 120, 90)
    out = maskkit.run("and", image, prefs=folder, rect=rect)
    np.testing.assert_array_equal(out, expected_run("and", image, mark, rect=rect))
    outside = np.ones(image.shape, bool)
    outside[50:140, 100:220] = False
    np.testing.assert_array_equal(out[outside], image[outside])


def test_views_and_non_contiguous_arrays(stored, photos):
    folder, mark = stored
    view = photos["rgb8"][::2, ::-1]  # neither contiguous nor positive strides
    out = maskkit.run("overlay", view, prefs=folder)
    np.testing.assert_array_equal(out, expected_run("overlay", np.ascontiguousarray(view), mark))
    single = photos["grey8"][..., None]
    np.testing.assert_array_equal(maskkit.run("overlay", single, prefs=folder),
                                  expected_run("overlay", single, mark))


def test_runs_from_several_threads_each_complete(stored, photos):
    folder, mark = stored
    jobs = [(rule, kind) for rule in FILTERS for kind in ("grey8", "rgb16", "rgba8")] * 2
    results = [None] * len(jobs)

    def work(i):
        rule, kind = jobs[i]
        results[i] = maskkit.run(rule, photos[kind], prefs=folder)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (rule, kind), out in zip(jobs, results):
        np.testing.assert_array_equal(out, expected_run(rule, photos[kind], mark))


def test_other_threads_run_while_a_filter_runs(stored):
    # The interpreter's lock is released during a run: a Python thread goes on counting all
    # through it (with the lock held the counting would stop for the whole run).
    folder, _ = stored
    big = np.tile(np.arange(256, dtype=np.uint8), (8192, 32))
    alone = []
    for _ in range(3):
        start = time.perf_counter()
        maskkit.run("overlay", big, prefs=folder)
        alone.append(time.perf_counter() - start)
    stamps = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            stamps.append(time.perf_counter())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    t = threading.Thread(target=count)
    t.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        maskkit.run("overlay", big, prefs=folder)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(interval)
    # With the lock held the counter could not stamp at all in the middle of the run; how often
    # it does depends on the machine's load, so only its presence there is asserted.
    quarter = (end - start) / 4
    middle = [s for s in stamps if start + quarter < s < end - quarter]
    assert end - start > min(alone) / 2  # the run did its work
    assert len(middle) >= 3


@pytest.mark.parametrize("threads", [1, 3])
def test_large_runs_and_the_runs_after_them_match_numpy(stored, photos, threads):
    # Arrays of 4 Mi samples and more are written back on threads (16-bit samples restored to
    # the caller's own values where unchanged), and the pixel block of a run's picture is used
    # again by the next: large 16-bit RGBA and 8-bit grey runs, then smaller images of other
    # depths and channel counts, each give exactly their own results on 1 and 3 threads.
    folder, mark = stored
    maskkit.set_threads(threads)
    try:
        for large in (np.tile(photos["rgba16"], (4, 3, 1)), np.tile(photos["grey8"], (6, 6))):
            assert large.size >= 4 << 20
            np.testing.assert_array_equal(maskkit.run("overlay", large, prefs=folder),
                                          expected_run("overlay", large, mark))
            for kind in ("grey8", "rgb16", "greyalpha8", "rgba16", "grey16"):
                image = photos[kind]
                np.testing.assert_array_equal(maskkit.run("or", image, prefs=folder),
                                              expected_run("or", image, mark))
    finally:
        maskkit.set_threads(0)
