"""Storing, reading back and discarding the second image, and the errors the module raises:
the host program's sentences for what a filter reports, ValueError and TypeError for arguments."""
import os
import struct
import subprocess

import numpy as np
import pytest

import maskkit


def test_store_then_second_at_both_depths(prefs, marks, photos):
    assert maskkit.second(prefs=prefs) is None
    maskkit.store(marks["rgb"], prefs=prefs)
    np.testing.assert_array_equal(maskkit.second(prefs=prefs), marks["rgb"])
    # The 16-bit copy holds v * 128 (255 as 32768, full white); read back as 0..65535.
    v = marks["rgb"].astype(np.int64) * 128
    v[marks["rgb"] == 255] = 32768
    np.testing.assert_array_equal(maskkit.second(prefs=prefs, depth=16), (v * 65535 + 16384) // 32768)

    grey16 = photos["grey16"]
    maskkit.store(grey16, prefs=prefs)
    assert maskkit.second(prefs=prefs, depth=16).shape == grey16.shape
    eight = maskkit.second(prefs=prefs)
    interface = (grey16.astype(np.int64) * 32768 + 32767) // 65535
    np.testing.assert_array_equal(eight, np.minimum((interface + 64) // 128, 255))


def test_discard_forgets_and_runs_then_fail_with_the_hosts_sentence(prefs, marks, photos):
    maskkit.store(marks["grey"], prefs=prefs)
    stored = sorted(f for f in os.listdir(prefs) if f.startswith("PSsec") and not f.endswith(".lock"))
    assert stored == ["PSsecImage", "PSsecImageDup16"]
    maskkit.discard(prefs=prefs)
    assert maskkit.second(prefs=prefs) is None and maskkit.second(prefs=prefs, depth=16) is None
    image = photos["grey8"]
    before = image.copy()
    for rule in ("overlay", "or"):
        with pytest.raises(maskkit.Error, match="^no second image is stored; run the store filter first$") as e:
            maskkit.run(rule, image, prefs=prefs)
        assert e.value.code == -43
        assert isinstance(e.value, RuntimeError)
    np.testing.assert_array_equal(image, before)
    maskkit.discard(prefs=prefs)  # nothing to discard is no failure


def test_a_store_that_cannot_write_is_an_error(marks):
    # The store reports that it cannot make its files, in the host program's words.
    folder = "/proc/maskkit-cannot-be-made"
    with pytest.raises(maskkit.Error, match="^the preferences folder cannot be reached$") as e:
        maskkit.store(marks["grey"], prefs=folder)
    assert e.value.code == -120


def test_a_discard_that_leaves_the_image_is_an_error(prefs, marks):
    # A file that cannot be deleted fails the discard, in the host program's words.
    maskkit.store(marks["grey"], prefs=prefs)
    path = os.path.join(prefs, "PSsecImage")
    if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
        pytest.skip("no immutable files here (chattr)")
    try:
        with pytest.raises(maskkit.Error, match="^the second image cannot be discarded: permission denied$"):
            maskkit.discard(prefs=prefs)
        assert os.path.exists(path)
    finally:
        subprocess.run(["chattr", "-i", path])


def test_prefs_folders_are_separate_and_pathlike(tmp_path, marks, photos):
    a, b = tmp_path / "a", tmp_path / "b"
    maskkit.store(marks["grey"], prefs=a)  # os.PathLike, made when missing
    with pytest.raises(maskkit.Error):
        maskkit.run("overlay", photos["grey8"], prefs=b)
    assert maskkit.run("overlay", photos["grey8"], prefs=a).shape == photos["grey8"].shape


def test_a_damaged_second_image_is_reported(prefs, marks, photos):
    maskkit.store(marks["grey"], prefs=prefs)
    path = os.path.join(prefs, "PSsecImage")
    with open(path, "r+b") as f:
        f.truncate(100)  # shorter than its header promises
    with pytest.raises(maskkit.Error, match="damaged") as e:
        maskkit.second(prefs=prefs)
    assert e.value.code == -39


@pytest.mark.parametrize("name, header, depth", [
    ("PSsecImage", (1, 16, 0), 8), ("PSsecImage", (1, 0, 16), 8),
    ("PSsecImageDup16", (2, 16, 0), 16), ("PSsecImageDup16", (2, 0, 16), 16)])
def test_a_header_of_no_pixels_is_damaged(prefs, name, header, depth):
    path = os.path.join(prefs, name)
    with open(path, "wb") as f:
        f.write(struct.pack("=hhh", *header))
    with pytest.raises(maskkit.Error, match="damaged") as e:
        maskkit.second(prefs=prefs, depth=depth)
    assert e.value.code == -39
    with open(path, "rb") as f:
        assert f.read() == struct.pack("=hhh", *header)  # kept as it was


@pytest.mark.parametrize("call, error, message", [
    (lambda p, im: maskkit.run("overlay", im.astype(np.float32), prefs=p), TypeError, "uint8 or uint16"),
    (lambda p, im: maskkit.run("overlay", im.astype(np.int16), prefs=p), TypeError, "uint8 or uint16"),
    (lambda p, im: maskkit.run("overlay", [[1, 2], [3, 4]], prefs=p), TypeError, "numpy array"),
    (lambda p, im: maskkit.run("overlay", im[..., None, None], prefs=p), ValueError, "H x W"),
    (lambda p, im: maskkit.run("overlay", np.dstack([im] * 5), prefs=p), ValueError, "C = 1 to 4"),
    (lambda p, im: maskkit.run("overlay", im[:0], prefs=p), ValueError, "rows and columns"),
    (lambda p, im: maskkit.run("overlay", im, prefs=p, rect=(350, 0, 100, 10)), ValueError,
     "the rectangle lies outside the 400x300 image"),
    (lambda p, im: maskkit.run("overlay", im, prefs=p, rect=(0, 0, 0, 10)), ValueError, "bad rectangle"),
    (lambda p, im: maskkit.run("overlay", im, prefs=p, rect=(1, 2, 3)), ValueError, r"rect must be \(x, y"),
    (lambda p, im: maskkit.run("overlay", im, prefs=p, mask=im[:10]), ValueError, "the mask is 400x10, the image 400x300"),
    (lambda p, im: maskkit.run("overlay", im, prefs=p, mask=im.astype(np.uint16)), TypeError, "mask must be"),
    (lambda p, im: maskkit.run("blur", im, prefs=p), ValueError, "no plug-in 'blur' found"),
    (lambda p, im: maskkit.run("overlay", im, prefs=p, radius=3), TypeError, "^overlay has no settings$"),
    (lambda p, im: maskkit.second(prefs=p, depth=12), ValueError, "depth is 8 or 16"),
])
def test_bad_arguments(prefs, marks, photos, call, error, message):
    maskkit.store(marks["grey"], prefs=prefs)
    with pytest.raises(error, match=message):
        call(prefs, photos["grey8"])


def test_plugins_lists_the_family_and_paths_work(prefs, marks, photos):
    names = maskkit.plugins()
    assert {"store", "discard", "or", "and", "equivalence", "overlay"} <= set(names)
    folder = next(f for f in maskkit.plugin_folders() if os.path.exists(os.path.join(f, "overlay.so")))
    maskkit.store(marks["grey"], prefs=prefs)
    by_path = maskkit.run(os.path.join(folder, "overlay.so"), photos["grey8"], prefs=prefs)
    np.testing.assert_array_equal(by_path, maskkit.run("overlay", photos["grey8"], prefs=prefs))
