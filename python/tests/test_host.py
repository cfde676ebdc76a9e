"""The module as a host in a Python process: a fork while another thread runs a filter, a store
while other threads run, arguments refused before anything is copied, arrays at any address,
paths with a NUL, the thread count the plug-ins read, the preference file left alone when a run
would not change it, and what store takes and warns about."""
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time
import tracemalloc
import warnings

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import maskkit
from reference import expected_run


@pytest.fixture
def stored(prefs, marks):
    maskkit.store(marks["grey"], prefs=prefs)
    return prefs


def _wait_child(pid, seconds):
    """The child's exit status, or None after killing it when it has not ended in time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def test_a_fork_while_another_thread_runs_leaves_the_child_able_to_run(stored, photos, marks):
    big = np.ascontiguousarray(np.tile(photos["rgb8"], (4, 4, 1)))  # long runs: the lock is mostly held
    small = photos["grey8"][:64, :64].copy()
    want = expected_run("overlay", small, marks["grey"])
    stop = threading.Event()
    started = threading.Event()

    def runner():
        while not stop.is_set():
            started.set()
            maskkit.run("overlay", big, prefs=stored)

    thread = threading.Thread(target=runner)
    thread.start()
    statuses = []
    try:
        started.wait()
        for _ in range(3):
            time.sleep(0.05)
            pid = os.fork()
            if pid == 0:  # the child: one small run, then out without any of the parent's clean-up
                code = 3
                try:
                    got = maskkit.run("overlay", small, prefs=stored)
                    code = 0 if np.array_equal(got, want) else 4
                finally:
                    os._exit(code)
            statuses.append(_wait_child(pid, 30))
    finally:
        stop.set()
        thread.join()
    assert statuses == [0, 0, 0]  # None: the child hung


def test_a_store_waits_for_runs_and_stores_on_other_threads(prefs, marks, photos):
    rng = np.random.default_rng(7)
    mine = [np.where(rng.random((80, 90)) > 0.5, 255, 0).astype(np.uint8) for _ in range(2)]
    image = photos["grey8"][:80, :90].copy()
    maskkit.store(mine[0], prefs=prefs)
    errors = []

    def storer(k):
        for _ in range(60):
            try:
                maskkit.store(mine[k], prefs=prefs)
            except maskkit.Error as e:
                errors.append(str(e))

    def runner():
        for _ in range(60):
            maskkit.run("overlay", image, prefs=prefs)

    threads = [threading.Thread(target=storer, args=(k,)) for k in range(2)]
    threads += [threading.Thread(target=runner) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    second = maskkit.second(prefs=prefs)
    assert any(np.array_equal(second, m) for m in mine)


@pytest.mark.parametrize("dtype, shape", [
    (np.uint8, (40000, 40000)),
    (np.uint16, (40000, 40000, 4)),
    (np.uint8, (40000, 7)),
    (np.uint16, (7, 40000, 3)),
])
def test_a_broadcast_view_too_large_is_refused_before_it_is_copied(prefs, dtype, shape):
    view = as_strided(np.zeros(1, dtype), shape=shape, strides=(0,) * len(shape))
    tracemalloc.start()
    try:
        for call in (lambda: maskkit.run("overlay", view, prefs=prefs), lambda: maskkit.store(view, prefs=prefs)):
            with pytest.raises(ValueError, match="must have 1 to 32767 rows and columns"):
                call()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 16 << 20  # no copy of the view was made


def _at_odd_address(a):
    """A copy of a uint16 array whose samples start at an odd address."""
    buffer = np.zeros(a.nbytes + 1, np.uint8)
    odd = np.frombuffer(buffer.data, dtype=np.uint16, count=a.size, offset=1).reshape(a.shape)
    odd[...] = a
    assert odd.ctypes.data % 2 == 1 and odd.flags.c_contiguous
    return odd


@pytest.mark.parametrize("kind", ["grey16", "rgba16"])
def test_16bit_arrays_at_an_odd_address(stored, photos, marks, kind):
    image = photos[kind]
    odd = _at_odd_address(image)
    got = maskkit.run("overlay", odd, prefs=stored)
    np.testing.assert_array_equal(got, maskkit.run("overlay", image, prefs=stored))
    np.testing.assert_array_equal(got, expected_run("overlay", image, marks["grey"]))
    maskkit.store(_at_odd_address(photos["grey16"]), prefs=stored)
    np.testing.assert_array_equal(maskkit.second(prefs=stored, depth=16).shape, photos["grey16"].shape)


@pytest.mark.parametrize("call", [
    lambda p, a: maskkit.run("overlay", a, prefs=p),
    lambda p, a: maskkit.store(a, prefs=p),
    lambda p, a: maskkit.second(prefs=p),
    lambda p, a: maskkit.discard(prefs=p),
])
def test_a_path_with_a_nul_is_refused(tmp_path, marks, call):
    folder = str(tmp_path) + "/mine\x00/../elsewhere"
    with pytest.raises(ValueError, match="NUL"):
        call(folder, marks["grey"])
    assert os.listdir(tmp_path) == []  # neither the truncated folder nor any other was made


def test_a_filter_name_with_a_nul_is_refused(stored, photos):
    with pytest.raises(ValueError, match="NUL"):
        maskkit.run("overlay\x00/../../x", photos["grey8"], prefs=stored)


def _c_environment(name):
    value = ctypes.CDLL(None).getenv
    value.restype = ctypes.c_char_p
    return value(name.encode())


def test_set_threads_reaches_the_plug_ins_through_the_environment(stored, marks):
    image = np.ascontiguousarray(marks["grey"][:128, :128])
    was = os.environ.get("MASKKIT_THREADS")
    results = {}
    try:
        for n in (3, 1, 0):
            maskkit.set_threads(n)
            if n:
                assert os.environ["MASKKIT_THREADS"] == str(n)
                assert _c_environment("MASKKIT_THREADS") == str(n).encode()  # what the plug-ins read
                assert maskkit.threads() == n
            else:
                assert "MASKKIT_THREADS" not in os.environ
                assert _c_environment("MASKKIT_THREADS") is None
                assert maskkit.threads() >= 1
            results[n] = maskkit.run("convolve", image, prefs=stored)
        for bad in (-1, 65):
            with pytest.raises(ValueError, match="threads must be 0"):
                maskkit.set_threads(bad)
    finally:
        maskkit.set_threads(int(was) if was and was.isdigit() else 0)
        if was is not None:
            os.environ["MASKKIT_THREADS"] = was
    np.testing.assert_array_equal(results[3], results[1])  # the same bytes for every count
    np.testing.assert_array_equal(results[0], results[1])


def test_the_module_reads_maskkit_threads_from_its_environment():
    env = dict(os.environ, MASKKIT_THREADS="5")
    out = subprocess.run([sys.executable, "-c", "import maskkit; print(maskkit.threads())"], env=env,
                         capture_output=True, text=True, check=True).stdout
    assert out.strip() == "5"


def _pref_state(prefs):
    path = os.path.join(prefs, "VELKpref")
    st = os.stat(path)
    with open(path, "rb") as f:
        return st.st_ino, st.st_mtime_ns, f.read()


def test_a_run_leaves_the_preference_file_alone_when_it_would_not_change(stored, photos):
    image = photos["grey8"][:64, :64].copy()
    maskkit.run("overlay", image, prefs=stored)
    first = _pref_state(stored)
    assert len(first[2]) == 53248
    for rule in ("overlay", "or", "convolve"):
        maskkit.run(rule, image, prefs=stored)
        assert _pref_state(stored) == first  # not rewritten: same file, same time, same bytes
    assert not [f for f in os.listdir(stored) if "VELKpref" in f and f != "VELKpref"]  # no temporary left


def test_a_run_still_rewrites_a_preference_file_of_another_length(stored, photos):
    image = photos["grey8"][:64, :64].copy()
    maskkit.run("overlay", image, prefs=stored)
    inode, _, kept = _pref_state(stored)
    with open(os.path.join(stored, "VELKpref"), "ab") as f:
        f.write(b"extra bytes past the layout")
    maskkit.run("overlay", image, prefs=stored)
    new_inode, _, written = _pref_state(stored)
    assert written == kept  # the layout's bytes, as before
    assert new_inode != inode  # written anew under a temporary name and renamed


def test_store_takes_bool_marks(prefs, marks):
    flags = marks["rgb"] == 255
    maskkit.store(flags, prefs=prefs)
    np.testing.assert_array_equal(maskkit.second(prefs=prefs), np.where(flags, 255, 0).astype(np.uint8))
    with pytest.raises(TypeError, match="uint8, uint16 or bool"):
        maskkit.store(flags.astype(np.float32), prefs=prefs)


@pytest.mark.parametrize("mark, warns", [
    (np.array([[0, 1], [1, 0]], np.uint8), True),
    (np.array([[0, 1], [1, 0]], np.uint16), True),
    (np.array([[0, 255], [1, 0]], np.uint8), False),
    (np.array([[0, 65535], [1, 0]], np.uint16), False),
    (np.array([[[255, 255, 254]]], np.uint8), True),
    (np.array([[[9, 0]]], np.uint8), False),       # grey and alpha: transparent is stored white
    (np.array([[False, False]]), True),
])
def test_store_warns_about_a_mark_with_no_full_white_pixel(prefs, mark, warns):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        maskkit.store(mark, prefs=prefs)
    messages = [str(w.message) for w in seen]
    if warns:
        assert messages == ["the mark has no full-white pixel; a 0/1 image? multiply by 255"]
        assert seen[0].category is UserWarning
    else:
        assert messages == []
    assert maskkit.second(prefs=prefs).shape[:2] == mark.shape[:2]


def test_a_warning_made_an_error_stores_nothing(prefs, marks):
    maskkit.store(marks["grey"], prefs=prefs)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="no full-white pixel"):
            maskkit.store(np.ones((4, 4), np.uint8), prefs=prefs)
    np.testing.assert_array_equal(maskkit.second(prefs=prefs), marks["grey"])


def test_help_of_run_names_dtypes_shapes_and_exceptions():
    doc = maskkit.run.__doc__
    for word in ("uint8", "uint16", "H x W x 2", "H x W x 3", "H x W x 4", "32767", "TypeError",
                 "ValueError", "maskkit.Error", ".code"):
        assert word in doc, word


def _program():
    return os.path.join(os.path.dirname(maskkit.__file__), "..", "bin", "maskkit")


def test_run_file_is_the_programs_run(stored, tmp_path, photos):
    tifffile = pytest.importorskip("tifffile")
    from PIL import Image

    Image.fromarray(photos["grey8"][:90, :80]).save(tmp_path / "grey.png", dpi=(150, 150))
    tifffile.imwrite(tmp_path / "rgb16.tif", photos["rgb16"][:60, :70], photometric="rgb", resolution=(300, 300))
    for name in ("grey.png", "rgb16.tif"):
        notes = maskkit.run_file("overlay", tmp_path / name, tmp_path / ("mine-" + name), prefs=stored)
        assert notes[-1] == "wrote %s" % (tmp_path / ("mine-" + name))
        subprocess.run([_program(), "run", "--prefs", stored, "overlay", str(tmp_path / name),
                        str(tmp_path / ("its-" + name))], check=True, capture_output=True)
        assert (tmp_path / ("mine-" + name)).read_bytes() == (tmp_path / ("its-" + name)).read_bytes()

    # The program's refusals, sentences and exit statuses; nothing written by a failed run.
    out = tmp_path / "mine-grey.png"
    with pytest.raises(maskkit.Error, match="exists; use --force to overwrite it") as e:
        maskkit.run_file("overlay", tmp_path / "grey.png", out, prefs=stored)
    assert e.value.code == 1
    maskkit.run_file("overlay", tmp_path / "grey.png", out, prefs=stored, force=True)
    with pytest.raises(maskkit.Error, match="setting 'k' must be a number from 0 to 1000") as e:
        maskkit.run_file("wiener", tmp_path / "grey.png", tmp_path / "w.png", prefs=stored, k=5000)
    assert e.value.code == 2 and not (tmp_path / "w.png").exists()
    tifffile.imwrite(tmp_path / "float.tif", np.zeros((8, 8), np.float32))
    with pytest.raises(maskkit.Error, match="this is 32-bit grey"):
        maskkit.run_file("overlay", tmp_path / "float.tif", tmp_path / "f.tif", prefs=stored)
    assert not (tmp_path / "f.tif").exists()
    with pytest.raises(ValueError, match="NUL"):
        maskkit.run_file("overlay", str(tmp_path / "grey.png") + "\x00x", tmp_path / "n.png", prefs=stored)


def test_run_file_says_when_there_is_no_program(stored, tmp_path, monkeypatch):
    monkeypatch.setenv("MASKKIT_PROGRAM", str(tmp_path / "no-such-program"))
    with pytest.raises(maskkit.Error, match="the host program maskkit was not found"):
        maskkit.run_file("overlay", tmp_path / "a.png", tmp_path / "b.png", prefs=stored)
