"""Storing, reading back and discarding the second image, and the errors the module raises:
the host program's sentences for what a filter reports, ValueError and TypeError for arguments."""
import os
import struct
import subprocess
import time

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


# ---- the second image a run keeps for the next run of the process --------------------------
# A run keeps the rows it read while both files of the pair stay the same versions; every case
# below changes the pair between two runs of this process and checks that the next run sees it.

def _program():
    return os.path.join(os.path.dirname(maskkit.__file__), "..", "bin", "maskkit")


def _settle():
    """Waits past the time within which a file's change might not show in its times: from then
    on a run serves the second image from what the run before it read, while the files stay."""
    time.sleep(0.25)


def _mark(seed):
    return np.where(np.random.default_rng(seed).random((64, 64)) > 0.5, 255, 0).astype(np.uint8)


def _image(bits):
    rng = np.random.default_rng(7)
    return rng.integers(0, 1 << bits, (64, 64), dtype=np.uint16 if bits == 16 else np.uint8)


def _store_by_program(prefs, mark, tmp_path, reference):
    from PIL import Image
    path = tmp_path / "mark.png"
    Image.fromarray(mark).save(path)
    subprocess.run([_program(), "run", "--prefs", prefs, "store", str(path)], check=True, capture_output=True)


def _store_by_module(prefs, mark, tmp_path, reference):
    maskkit.store(mark, prefs=prefs)  # the store plug-in, another library of this process


def _write_in_place(prefs, mark, tmp_path, reference):
    # The same files, the same sizes, new rows: written through the files themselves.
    for name in ("PSsecImage", "PSsecImageDup16"):
        with open(os.path.join(reference, name), "rb") as f:
            data = f.read()
        with open(os.path.join(prefs, name), "r+b") as f:
            assert len(data) == os.fstat(f.fileno()).st_size
            f.write(data)


def _replace_with_old_times(prefs, mark, tmp_path, reference):
    # New files of the same sizes renamed over the old ones, given the old files' times.
    for name in ("PSsecImage", "PSsecImageDup16"):
        target = os.path.join(prefs, name)
        old = os.stat(target)
        temporary = os.path.join(prefs, name + ".new")
        with open(os.path.join(reference, name), "rb") as f, open(temporary, "wb") as out:
            out.write(f.read())
        os.utime(temporary, ns=(old.st_atime_ns, old.st_mtime_ns))
        os.replace(temporary, target)


@pytest.mark.parametrize("change", [_store_by_program, _store_by_module, _write_in_place,
                                    _replace_with_old_times])
@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("settled", [True, False], ids=["kept", "at-once"])
def test_a_change_of_the_pair_between_runs_is_seen(tmp_path, change, bits, settled):
    first, second = _mark(1), _mark(2)
    folders = {}
    for name, mark in (("prefs", first), ("first", first), ("second", second)):
        folders[name] = str(tmp_path / name)
        maskkit.store(mark, prefs=folders[name])
    image = _image(bits)
    if settled:
        _settle()
    want_first = maskkit.run("overlay", image, prefs=folders["first"])
    want_second = maskkit.run("overlay", image, prefs=folders["second"])
    assert not np.array_equal(want_first, want_second)
    prefs = folders["prefs"]
    for _ in range(2):  # the second run is served what the first read, when settled
        np.testing.assert_array_equal(maskkit.run("overlay", image, prefs=prefs), want_first)
    change(prefs, second, tmp_path, folders["second"])
    np.testing.assert_array_equal(maskkit.run("overlay", image, prefs=prefs), want_second)
    if settled:
        _settle()
    for _ in range(2):
        np.testing.assert_array_equal(maskkit.run("overlay", image, prefs=prefs), want_second)
    np.testing.assert_array_equal(maskkit.second(prefs=prefs), second)


def _truncate(path):
    with open(path, "r+b") as f:
        f.truncate(100)  # shorter than its header promises


def _bad_depth(path):
    with open(path, "r+b") as f:
        f.write(struct.pack("=h", 5))  # same size, a depth no second image has


@pytest.mark.parametrize("damage", [_truncate, _bad_depth])
@pytest.mark.parametrize("bits, name", [(8, "PSsecImage"), (16, "PSsecImageDup16")])
def test_a_file_damaged_after_a_good_run_is_reported(prefs, damage, bits, name):
    maskkit.store(_mark(1), prefs=prefs)
    _settle()
    image = _image(bits)
    good = maskkit.run("overlay", image, prefs=prefs)
    np.testing.assert_array_equal(maskkit.run("overlay", image, prefs=prefs), good)
    damage(os.path.join(prefs, name))
    for _ in range(2):  # and again: nothing of the good version is served after it
        with pytest.raises(maskkit.Error, match="damaged") as e:
            maskkit.run("overlay", image, prefs=prefs)
        assert e.value.code == -39


@pytest.mark.parametrize("by", ["program", "module"])
@pytest.mark.parametrize("bits", [8, 16])
def test_a_discard_after_a_good_run_is_seen(prefs, tmp_path, by, bits):
    maskkit.store(_mark(1), prefs=prefs)
    _settle()
    image = _image(bits)
    for _ in range(2):
        maskkit.run("overlay", image, prefs=prefs)
    if by == "program":
        from PIL import Image
        Image.fromarray(_mark(3)).save(tmp_path / "any.png")  # the discard takes an image, changes none
        subprocess.run([_program(), "run", "--prefs", prefs, "discard", str(tmp_path / "any.png")],
                       check=True, capture_output=True)
    else:
        maskkit.discard(prefs=prefs)
    with pytest.raises(maskkit.Error, match="^no second image is stored; run the store filter first$") as e:
        maskkit.run("overlay", image, prefs=prefs)
    assert e.value.code == -43


def test_runs_in_turn_on_two_folders_each_see_their_own_pair(tmp_path):
    a, b = str(tmp_path / "a"), str(tmp_path / "b")
    maskkit.store(_mark(1), prefs=a)
    maskkit.store(_mark(2), prefs=b)
    _settle()
    image = _image(8)
    want = {a: np.where(_mark(1) == 255, np.uint8(255), image),
            b: np.where(_mark(2) == 255, np.uint8(255), image)}
    for folder in (a, b, a, b, a):
        np.testing.assert_array_equal(maskkit.run("overlay", image, prefs=folder), want[folder])
