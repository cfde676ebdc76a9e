"""A batch through Dask: a LocalCluster of 2 worker processes maps maskkit.run over a folder of
images, every worker reading the second image from one shared preferences folder; the client
finds the cluster by its scheduler's address, as it would a real cluster."""
import os
import warnings

import numpy as np
import pytest

import maskkit
from reference import expected_run

distributed = pytest.importorskip("distributed")
Image = pytest.importorskip("PIL.Image")
import dask_batch  # noqa: E402  (python/examples, on PYTHONPATH)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        c = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None,
                                     local_directory=str(tmp_path_factory.mktemp("dask")))
    yield c
    c.close()


def test_batch_over_a_folder(cluster, tmp_path, photos, marks, capsys):
    prefs, inp, out = tmp_path / "prefs", tmp_path / "in", tmp_path / "out"
    inp.mkdir()
    Image.fromarray(marks["grey"]).save(tmp_path / "mark.png")
    images = {}
    for i in range(6):  # photographs cut in different places, grey and RGB
        kind = "grey8" if i % 2 else "rgb8"
        images["p%d.png" % i] = np.ascontiguousarray(photos[kind][i * 10:i * 10 + 200, i * 7:i * 7 + 240])
    images["deep.npy"] = photos["grey16"][:150, :150]
    images["alpha.png"] = photos["rgba8"][:180, :200]
    for name, a in images.items():
        if name.endswith(".npy"):
            np.save(inp / name, a)
        else:
            Image.fromarray(a).save(inp / name)
    (inp / "damaged.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")

    status = dask_batch.main([str(inp), str(out), "--prefs", str(prefs), "--mark", str(tmp_path / "mark.png"),
                              "--scheduler", cluster.scheduler_address])
    report = capsys.readouterr().out
    assert status == 1
    assert report.startswith("%d done, 1 failed" % len(images))
    assert "damaged.png" in report

    for name, a in images.items():
        got = np.load(out / name) if name.endswith(".npy") else np.asarray(Image.open(out / name))
        np.testing.assert_array_equal(got, expected_run("overlay", a, marks["grey"]))
    assert sorted(os.listdir(out)) == sorted(images)  # no partial files, nothing for the damaged one

    # Both worker processes read the one stored second image.
    with distributed.Client(cluster.scheduler_address) as client:
        seen = client.run(lambda: (os.getpid(), maskkit.second(prefs=str(prefs)).shape))
    assert len({pid for pid, _ in seen.values()}) == 2
    assert all(shape == marks["grey"].shape for _, shape in seen.values())


def test_settings_reach_every_worker(cluster, tmp_path, photos, marks, capsys):
    # --set items reach maskkit.run on the workers: the results are the settings' own, not the
    # defaults', and a bad value fails each file with the setting's sentence.
    prefs, inp, out = tmp_path / "prefs", tmp_path / "in", tmp_path / "out"
    inp.mkdir()
    Image.fromarray(marks["grey"][:64, :64]).save(tmp_path / "kernel.png")
    image = np.ascontiguousarray(photos["grey8"][:128, :128])
    Image.fromarray(image).save(inp / "a.png")
    args = [str(inp), str(out), "--prefs", str(prefs), "--mark", str(tmp_path / "kernel.png"), "--filter", "wiener",
            "--scheduler", cluster.scheduler_address]
    assert dask_batch.main(args + ["--set", "k=0.5", "--set", "scaling=stretch"]) == 0
    got = np.asarray(Image.open(out / "a.png"))
    np.testing.assert_array_equal(got, maskkit.run("wiener", image, prefs=str(prefs), k="0.5", scaling="stretch"))
    assert not np.array_equal(got, maskkit.run("wiener", image, prefs=str(prefs)))
    assert dask_batch.main(args + ["--set", "k=5000"]) == 1
    assert "setting 'k' must be a number from 0 to 1000" in capsys.readouterr().out
    with pytest.raises(SystemExit):
        dask_batch.main(args + ["--set", "k"])


def _program():
    return os.path.join(os.path.dirname(maskkit.__file__), "..", "bin", "maskkit")


def test_a_batch_is_as_faithful_as_the_program(cluster, tmp_path, photos, marks, capsys):
    # Depths, palettes and metadata come through as `maskkit run` keeps them (the outputs are its
    # own bytes), and what the program refuses fails loudly with its sentence.
    tifffile = pytest.importorskip("tifffile")
    import subprocess

    prefs, inp, out, by_program = tmp_path / "prefs", tmp_path / "in", tmp_path / "out", tmp_path / "program"
    inp.mkdir()
    by_program.mkdir()
    Image.fromarray(marks["grey"]).save(tmp_path / "mark.png")
    tifffile.imwrite(inp / "rgb16.tif", photos["rgb16"][:120, :150], photometric="rgb", resolution=(300, 300),
                     compression="zlib")
    tifffile.imwrite(inp / "float.tif", photos["grey8"][:50, :60].astype(np.float32) / 255)
    Image.fromarray(photos["rgb8"][:100, :100]).convert("P", palette=Image.ADAPTIVE).save(inp / "palette.png")
    Image.fromarray(photos["rgb8"][:64, :64]).save(inp / "photo.jpg")
    Image.fromarray(photos["grey8"][:90, :80]).save(inp / "grey.png", dpi=(150, 150))

    status = dask_batch.main([str(inp), str(out), "--prefs", str(prefs), "--mark", str(tmp_path / "mark.png"),
                              "--scheduler", cluster.scheduler_address])
    report = capsys.readouterr().out
    assert status == 1
    assert report.startswith("4 done, 1 failed\n")  # the float TIFF is refused, as the program refuses it
    program = _program()
    for name in sorted(os.listdir(inp)):
        ran = subprocess.run([program, "run", "--prefs", str(prefs), "overlay", str(inp / name),
                              str(by_program / name)], capture_output=True, text=True)
        if ran.returncode == 0:
            assert (out / name).read_bytes() == (by_program / name).read_bytes(), name
        else:
            assert not (out / name).exists()
            reason = ran.stderr.splitlines()[0].replace("maskkit: ", "", 1).replace(str(by_program), str(out))
            assert "  %s: %s" % (name, reason) in report.splitlines(), name
    assert sorted(os.listdir(out)) == ["grey.png", "palette.png", "photo.jpg", "rgb16.tif"]
    assert tifffile.imread(out / "rgb16.tif").dtype == np.uint16
    with Image.open(inp / "palette.png") as im, Image.open(out / "palette.png") as done:
        np.testing.assert_array_equal(np.asarray(done.convert("RGB")),
                                      expected_run("overlay", np.asarray(im.convert("RGB")), marks["grey"]))
    with Image.open(out / "grey.png") as im:
        assert im.mode == "L" and round(im.info["dpi"][0]) == 150
