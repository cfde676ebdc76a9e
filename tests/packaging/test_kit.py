"""The kit for new filters: the dev and program components installed into a scratch prefix, the
example plug-in (examples/plugin, a threshold with one setting) configured and built out of
tree against it with find_package(maskkit), then found by `maskkit list` through
MASKKIT_PLUGIN_PATH and run with --set, and from the Python module with a keyword. Relies on
pytest, cmake, a C++ compiler, numpy and Pillow."""
import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image


@pytest.fixture(scope="module")
def kit(build_dir, source_dir, tmp_path_factory):
    """(folder of the built threshold.so, the prefix of the kit)."""
    cmake = os.environ.get("MASKKIT_CMAKE", "cmake")
    root = tmp_path_factory.mktemp("kit")
    prefix = root / "prefix"
    for component in ("program", "dev"):
        subprocess.run([cmake, "--install", str(build_dir), "--prefix", str(prefix), "--component", component],
                       check=True, capture_output=True, text=True)
    # The example as the package ships it, copied out of the prefix: nothing of the tree is used.
    examples = list(prefix.glob("share/doc/*/examples/plugin"))
    assert len(examples) == 1
    build = root / "build"
    configured = subprocess.run([cmake, "-S", str(examples[0]), "-B", str(build), f"-DCMAKE_PREFIX_PATH={prefix}"],
                                capture_output=True, text=True)
    assert configured.returncode == 0, configured.stdout + configured.stderr
    built = subprocess.run([cmake, "--build", str(build), "-j", "2"], capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    assert (build / "threshold.so").is_file() and (build / "resources").is_dir()
    return build, prefix


def run(program, kit, *args, tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "MASKKIT_PLUGIN_PATH"}
    env["MASKKIT_PLUGIN_PATH"] = str(kit[0])
    return subprocess.run([str(program), *args], capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)


def test_the_kit_installs_headers_libraries_and_the_package(kit):
    prefix = kit[1]
    assert list(prefix.glob("include/maskkit/boolean/boolean.h"))
    assert list(prefix.glob("include/maskkit/host/filter_record.h"))
    for name in ("libmaskkit_toolkit.a", "libmaskkit_platform.a", "cmake/maskkit/maskkitConfig.cmake"):
        assert list(prefix.glob(f"lib*/**/{name}")), name


def test_list_finds_the_new_member_and_its_setting(program, kit, tmp_path):
    done = run(program, kit, "list", tmp_path=tmp_path)
    assert done.returncode == 0, done.stderr
    block = done.stdout.split("threshold    ", 1)[1].split("\n\n")[0]
    assert block.startswith("Threshold at level (maskkit examples)")
    assert "--set level=0..255 (default 128)" in block
    assert str(kit[0] / "threshold.so") in block


def ramp(tmp_path, bits=8):
    values = np.tile(np.arange(256, dtype=np.uint16), (4, 1))
    if bits == 16:
        values = values * 257
        Image.fromarray(values.astype(np.uint16)).save(tmp_path / "in.png")
    else:
        Image.fromarray(values.astype(np.uint8), "L").save(tmp_path / "in.png")
    return values


@pytest.mark.parametrize("sets,level", [([], 128), (["--set", "level=200"], 200), (["-s", "level=0"], 0),
                                        (["--set", "level=255"], 255), (["--set", "level=100.5"], 100.5)])
def test_run_thresholds_at_the_level(program, kit, tmp_path, sets, level):
    values = ramp(tmp_path)
    done = run(program, kit, "run", "--prefs", str(tmp_path / "prefs"), *sets, "threshold", "in.png", "out.png",
               tmp_path=tmp_path)
    assert done.returncode == 0, done.stderr
    out = np.asarray(Image.open(tmp_path / "out.png"))
    assert np.array_equal(out, np.where(values >= level, 255, 0).astype(np.uint8))


def test_a_16_bit_image_is_thresholded_at_its_depth(program, kit, tmp_path):
    ramp(tmp_path, bits=16)
    done = run(program, kit, "run", "--prefs", str(tmp_path / "prefs"), "--set", "level=200", "threshold",
               "in.png", "out.png", tmp_path=tmp_path)
    assert done.returncode == 0, done.stderr
    out = np.asarray(Image.open(tmp_path / "out.png")).astype(np.int64)
    row = out[0]
    assert set(np.unique(row)) == {0, 65535}
    first_white = int(np.argmax(row == 65535))
    assert abs(first_white - 200) <= 1 and np.all(row[first_white:] == 65535)


@pytest.mark.parametrize("setting,message", [
    ("level=300", "setting 'level' must be a number from 0 to 255 (not '300')"),
    ("lvl=3", "threshold has no setting 'lvl' (its settings: level)"),
    ("level", "--set level needs a value: a number from 0 to 255"),
])
def test_bad_settings_are_usage_errors(program, kit, tmp_path, setting, message):
    ramp(tmp_path)
    done = run(program, kit, "run", "--prefs", str(tmp_path / "prefs"), "--set", setting, "threshold", "in.png",
               "out.png", tmp_path=tmp_path)
    assert done.returncode == 2
    assert message in done.stderr
    assert not (tmp_path / "out.png").exists()


def test_the_python_module_runs_it_with_a_keyword(build_dir, kit, tmp_path):
    if not list((build_dir / "python").glob("maskkit*.so")):
        pytest.skip("no Python module in this build")
    code = (
        "import maskkit, numpy as np\n"
        "a = np.tile(np.arange(256, dtype=np.uint8), (3, 1))\n"
        "out = maskkit.run('threshold', a, prefs='p', level=64)\n"
        "assert np.array_equal(out, np.where(a >= 64, 255, 0).astype(np.uint8)), out\n"
        "try:\n"
        "    maskkit.run('threshold', a, prefs='p', level=999)\n"
        "except ValueError as e:\n"
        "    print(e)\n")
    env = dict(os.environ, MASKKIT_PLUGIN_PATH=str(kit[0]), PYTHONPATH=str(build_dir / "python"))
    done = subprocess.run([os.environ.get("MASKKIT_PYTHON", sys.executable), "-c", code], capture_output=True,
                          text=True, env=env, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "setting 'level' must be a number from 0 to 255" in done.stdout
