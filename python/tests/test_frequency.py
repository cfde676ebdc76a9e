"""The frequency-domain filters through the module on crops of photographs, against numpy's
double-precision FFT (frequency_reference.py): a centred delta gives the image back exactly,
convolution, Wiener and plain deconvolution, masks and spectra within a grey level or two, the
correlation peak where the template was cut, settings that change the result, the figures of a run,
and the host program's sentences for bad settings. 8 and 16 bits, grey and RGB."""
import warnings

import numpy as np
import pytest

import maskkit
from frequency_reference import bits_of, figures_of, padded, real_result, scaled
from reference import WHITE, to_interface

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import skimage.data
    import skimage.filters
    import skimage.util

# Largest difference from numpy's double-precision result, in the filter interface's units (the
# filters' float transforms, then rounding): 8-bit 0..255, 16-bit 0..32768.
BOUND = {8: 1, 16: 2}


def _as16(photo):
    """A 16-bit photograph: the 8-bit one smoothed a little, so that every 16-bit value occurs."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        channel_axis = -1 if photo.ndim == 3 else None
        return skimage.util.img_as_uint(skimage.filters.gaussian(photo, sigma=0.7, channel_axis=channel_axis))


@pytest.fixture(scope="module")
def crops():
    """Small crops (sides not powers of two, so they are padded) of photographs."""
    grey8 = skimage.data.camera()[80:170, 200:310].copy()      # 90 x 110: padded to 128 x 128
    rgb8 = skimage.data.astronaut()[20:100, 150:270].copy()    # 80 x 120
    return {"grey8": grey8, "grey16": _as16(grey8), "rgb8": rgb8, "rgb16": _as16(rgb8)}


def delta(width, height):
    k = np.zeros((height, width), np.uint8)
    k[height // 2, width // 2] = 255
    return k


def box(width, height):
    return np.full((height, width), 255, np.uint8)


def mild():
    """A blur whose spectrum stays above a third of its DC: a plain division undoes it."""
    k = np.zeros((3, 3), np.uint8)
    k[1, :] = k[:, 1] = 32
    k[1, 1] = 255
    return k


def assert_near(out, expected, bits):
    got = to_interface(out).astype(np.float64)
    worst = np.abs(got - expected).max()
    assert worst <= BOUND[bits], "differs from numpy by %g" % worst


# Figures that are sample values come in the array's own units: 0..65535 for uint16 arrays, where
# the filter works in 0..32768.
def host_units(value, bits):
    return value * (65535.0 / 32768.0) if bits == 16 else value


def assert_figures(figures, real, bits):
    assert set(figures) == {"min", "max", "mean"}
    want = figures_of(real)
    for name in want:
        assert figures[name] == pytest.approx(host_units(want[name], bits), abs=0.02 * WHITE[bits] / 255.0), name


KINDS = ("grey8", "grey16", "rgb8", "rgb16")


# ---- a centred delta, an empty mask: the image comes back exactly -------------------------------
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("filter, second, settings", [
    ("convolve", delta(7, 5), {}),
    ("convolve", delta(6, 4), {"padding": "zero"}),   # even sides: the centre is (3, 2)
    ("wiener", delta(5, 5), {"k": 0}),
    ("deconvolve", delta(9, 3), {}),
    ("fftmask", np.zeros((16, 16), np.uint8), {}),     # nothing masked: every frequency kept
])
def test_identity_gives_the_image_back_exactly(prefs, crops, kind, filter, second, settings):
    image = crops[kind]
    maskkit.store(second, prefs=prefs)
    out, figures = maskkit.run(filter, image, prefs=prefs, figures=True, **settings)
    assert out.dtype == image.dtype and out.shape == image.shape
    np.testing.assert_array_equal(out, image)
    v = host_units(to_interface(image).astype(np.float64), 16 if image.dtype == np.uint16 else 8)
    assert figures["min"] == pytest.approx(v.min(), abs=0.01)
    assert figures["max"] == pytest.approx(v.max(), abs=0.01)
    assert figures["mean"] == pytest.approx(v.mean(), rel=1e-5)


# ---- convolution against numpy -------------------------------------------------------------------
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("kernel, padding, scaling", [
    (box(5, 5), "mirror", "clip"),
    (box(9, 3), "zero", "clip"),        # wide and flat: a transposed kernel would show
    (box(7, 7), "mirror", "stretch"),
    ("photo", "mirror", "clip"),        # a crop of a photograph: not symmetric
])
def test_convolve_matches_numpy(prefs, crops, kind, kernel, padding, scaling):
    if isinstance(kernel, str):
        kernel = skimage.data.coins()[100:107, 50:59].copy()  # 7 x 9
    image = crops[kind]
    maskkit.store(kernel, prefs=prefs)
    out, figures = maskkit.run("convolve", image, prefs=prefs, padding=padding, scaling=scaling,
                               figures=True)
    bits = bits_of(image)
    real = real_result("convolve", image, kernel, padding=padding)
    assert_near(out, scaled("convolve", real, bits, scaling), bits)
    assert_figures(figures, real, bits)


def test_padding_and_scaling_change_the_result(prefs, crops):
    image = crops["grey8"]
    maskkit.store(box(9, 9), prefs=prefs)
    mirror = maskkit.run("convolve", image, prefs=prefs)
    zero = maskkit.run("convolve", image, prefs=prefs, padding="zero")
    np.testing.assert_array_equal(maskkit.run("convolve", image, prefs=prefs, padding="mirror"), mirror)
    # Zeros beyond the edges darken the border only; the inside sees no padding.
    np.testing.assert_array_equal(zero[4:-4, 4:-4], mirror[4:-4, 4:-4])
    assert (zero[0] < mirror[0]).all() and (zero[:, -1] < mirror[:, -1]).all()
    stretched = maskkit.run("convolve", image, prefs=prefs, scaling="stretch")
    assert stretched.min() == 0 and stretched.max() == 255 and mirror.max() < 255


# ---- correlation: the peak where the template was cut --------------------------------------------
@pytest.mark.parametrize("kind", KINDS)
def test_correlate_finds_a_cut_patch(prefs, crops, kind):
    image = crops[kind]
    x0, y0, w, h = 61, 23, 15, 11
    patch = image[y0:y0 + h, x0:x0 + w]
    if patch.ndim == 3:  # the template is grey: the mean of the channels, as the filter takes it
        patch = patch.mean(axis=2).round().astype(image.dtype)
    maskkit.store(np.ascontiguousarray(patch), prefs=prefs)
    grey = image if image.ndim == 2 else image.mean(axis=2).round().astype(image.dtype)
    out, figures = maskkit.run("correlate", grey, prefs=prefs, figures=True)
    assert set(figures) == {"min", "max", "mean", "peak", "peak_x", "peak_y"}
    assert (figures["peak_x"], figures["peak_y"]) == (x0 + w // 2, y0 + h // 2)
    assert figures["peak"] == pytest.approx(1.0, abs=1e-3) and figures["max"] == figures["peak"]
    assert -1.0 <= figures["min"] < 0.0
    white = np.iinfo(image.dtype).max
    assert out[y0 + h // 2, x0 + w // 2] == white
    assert np.unravel_index(np.argmax(out), out.shape) == (y0 + h // 2, x0 + w // 2)
    # Filtering a rectangle that holds the patch: the position is still in image pixels, and
    # nothing outside the rectangle changes.
    rect = (40, 10, 60, 45)
    part, pf = maskkit.run("correlate", grey, prefs=prefs, rect=rect, figures=True)
    assert (pf["peak_x"], pf["peak_y"]) == (x0 + w // 2, y0 + h // 2)
    inside = np.zeros(grey.shape, bool)
    inside[10:55, 40:100] = True
    np.testing.assert_array_equal(part[~inside], grey[~inside])


# ---- Wiener and plain deconvolution --------------------------------------------------------------
@pytest.mark.parametrize("kind", ("grey8", "grey16", "rgb8"))
def test_wiener_and_deconvolve_match_numpy(prefs, crops, kind):
    image = crops[kind]
    bits = bits_of(image)
    maskkit.store(mild(), prefs=prefs)
    blurred = maskkit.run("convolve", image, prefs=prefs)
    for k in (0.001, 0.05):
        out, figures = maskkit.run("wiener", blurred, prefs=prefs, k=k, figures=True)
        real = real_result("wiener", blurred, mild(), k=k)
        assert_near(out, scaled("wiener", real, bits), bits)
        assert_figures(figures, real, bits)
    # No frequency of this kernel is near either threshold: both divide everywhere.
    for threshold in ("low", "high"):
        out = maskkit.run("deconvolve", blurred, prefs=prefs, threshold=threshold)
        assert_near(out, scaled("deconvolve", real_result("deconvolve", blurred, mild()), bits), bits)
    # The division undoes the blur up to the blurred image's rounding, away from the edges.
    back = to_interface(out)[3:-3, 3:-3].astype(np.int64)
    assert np.abs(back - to_interface(image)[3:-3, 3:-3]).max() <= 3 * BOUND[bits]


def test_wiener_constant_and_threshold_change_the_result(prefs, crops):
    image = crops["grey8"]
    maskkit.store(box(5, 5), prefs=prefs)
    blurred = maskkit.run("convolve", image, prefs=prefs)
    sharp = maskkit.run("wiener", blurred, prefs=prefs, k=0.001)
    soft = maskkit.run("wiener", blurred, prefs=prefs, k=1)
    assert np.abs(sharp.astype(int) - image).mean() < np.abs(soft.astype(int) - image).mean()
    # A box has frequencies between 0.8 % and 12.8 % of its DC: the high threshold drops them.
    low = maskkit.run("deconvolve", blurred, prefs=prefs, threshold="low")
    high = maskkit.run("deconvolve", blurred, prefs=prefs, threshold="high")
    assert (low != high).mean() > 0.1
    assert not np.array_equal(maskkit.run("deconvolve", blurred, prefs=prefs, apodization=0), low)


# ---- frequency masks ---------------------------------------------------------------------------
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("scale", (1, 4))
def test_fftmask_low_pass_matches_numpy(prefs, crops, kind, scale):
    image = crops[kind]
    P, Q = padded(image.shape[1]) // scale, padded(image.shape[0]) // scale  # 1: used as it is
    yy, xx = np.mgrid[0:Q, 0:P]
    mask = np.where((xx - P // 2) ** 2 + (yy - Q // 2) ** 2 <= (20 // scale) ** 2, 0, 255).astype(np.uint8)
    maskkit.store(mask, prefs=prefs)
    out, figures = maskkit.run("fftmask", image, prefs=prefs, figures=True)
    bits = bits_of(image)
    real = real_result("fftmask", image, mask)
    assert_near(out, scaled("fftmask", real, bits), bits)
    assert_figures(figures, real, bits)
    assert not np.array_equal(out, image)


# ---- spectra -------------------------------------------------------------------------------------
@pytest.mark.parametrize("bits", (8, 16))
def test_spectrum_of_a_sine_peaks_at_its_frequency(bits):
    # 64 x 64 needs no padding: the spectrum is the image's own, zero frequency at (32, 32).
    yy, xx = np.mgrid[0:64, 0:64]
    wave = 0.5 + 0.4 * np.cos(2 * np.pi * (5 * xx + 3 * yy) / 64)
    image = np.round(wave * (255 if bits == 8 else 65535)).astype(np.uint8 if bits == 8 else np.uint16)
    out, figures = maskkit.run("spectrum", image, figures=True)
    order = np.argsort(out, axis=None)[::-1]
    brightest = {tuple(int(i) for i in np.unravel_index(j, out.shape)) for j in order[:3]}
    assert brightest == {(32, 32), (35, 37), (29, 27)}  # (row, column): the DC and +-(3, 5)
    assert out[32, 32] == np.iinfo(image.dtype).max
    assert out.flat[order[3]] < 0.8 * out[35, 37]
    total = to_interface(image).sum()
    assert figures["max"] == pytest.approx(np.log1p(float(total) ** 2), rel=1e-4)
    # Elsewhere the exact power is next to nothing, and the log shows the single-precision
    # transform's rounding there: only the peaks are compared with numpy.
    expected = scaled("spectrum", real_result("spectrum", image), bits)[..., 0]
    got = to_interface(out)[..., 0]
    for row, column in brightest:
        assert abs(got[row, column] - expected[row, column]) <= BOUND[bits]


@pytest.mark.parametrize("kind", KINDS)
def test_spectrum_of_a_photograph_matches_numpy(crops, kind):
    image = crops[kind]
    bits = bits_of(image)
    results = {}
    for padding in ("mirror", "zero"):
        out, figures = maskkit.run("spectrum", image, padding=padding, figures=True)
        real = real_result("spectrum", image, padding=padding)
        assert_near(out, scaled("spectrum", real, bits), bits)
        assert figures["max"] == pytest.approx(real.max(), rel=1e-4)
        results[padding] = out
    assert (results["mirror"] != results["zero"]).mean() > 0.5


# ---- figures, settings and their sentences -----------------------------------------------------
def test_figures_only_when_asked_and_empty_without_settings(prefs, crops, marks):
    image = crops["grey8"]
    assert isinstance(maskkit.run("spectrum", image), np.ndarray)
    out, figures = maskkit.run("spectrum", image, figures=True)
    np.testing.assert_array_equal(out, maskkit.run("spectrum", image))
    maskkit.store(marks["grey"], prefs=prefs)
    out, figures = maskkit.run("overlay", image, prefs=prefs, figures=True)
    assert figures == {}
    np.testing.assert_array_equal(out, maskkit.run("overlay", image, prefs=prefs))


@pytest.mark.parametrize("filter, settings, error, sentence", [
    ("convolve", {"padding": "wrap"}, ValueError, "setting 'padding' must be one of mirror, zero (not 'wrap')"),
    ("convolve", {"scaling": ""}, ValueError, "setting 'scaling' must be one of clip, stretch (not '')"),
    ("deconvolve", {"threshold": "medium"}, ValueError, "setting 'threshold' must be one of low, high (not 'medium')"),
    ("deconvolve", {"apodization": 1001}, ValueError, "setting 'apodization' must be a number from 0 to 1000 (not '1001')"),
    ("wiener", {"k": -1}, ValueError, "setting 'k' must be a number from 0 to 1000 (not '-1')"),
    ("wiener", {"k": 5000.0}, ValueError, "setting 'k' must be a number from 0 to 1000 (not '5000.0')"),
    ("wiener", {"k": "abc"}, ValueError, "setting 'k' must be a number from 0 to 1000 (not 'abc')"),
    ("wiener", {"k": float("nan")}, ValueError, "setting 'k' must be a number from 0 to 1000 (not 'nan')"),
    ("wiener", {"k": float("inf")}, ValueError, "setting 'k' must be a number from 0 to 1000 (not 'inf')"),
    ("wiener", {"k": "0.5\0"}, ValueError, "setting 'k' must be a number from 0 to 1000 (not '0.5\0')"),
    ("convolve", {"k": 1}, TypeError, "convolve has no setting 'k' (its settings: padding, scaling)"),
    ("spectrum", {"scaling": "clip"}, TypeError, "spectrum has no setting 'scaling' (its settings: padding)"),
    ("correlate", {"padding": "zero", "Padding": "zero"}, TypeError,
     "correlate has no setting 'Padding' (its settings: padding)"),
    ("overlay", {"k": 1}, TypeError, "overlay has no settings"),
    ("wiener", {"k": None}, TypeError, "setting 'k' takes a str or a number, not NoneType"),
    ("convolve", {"padding": ["zero"]}, TypeError, "setting 'padding' takes a str or a number, not list"),
])
def test_bad_settings_raise_the_host_programs_sentence(prefs, crops, marks, filter, settings, error, sentence):
    maskkit.store(marks["grey"], prefs=prefs)
    image = crops["grey8"]
    before = image.copy()
    with pytest.raises(error) as raised:
        maskkit.run(filter, image, prefs=prefs, **settings)
    assert str(raised.value) == sentence
    np.testing.assert_array_equal(image, before)


def test_numbers_of_any_kind_and_the_filters_own_failures(prefs, crops):
    image = crops["grey8"]
    maskkit.store(mild(), prefs=prefs)
    want = maskkit.run("wiener", image, prefs=prefs, k="0.25")
    for k in (0.25, np.float32(0.25), np.float64(0.25)):
        np.testing.assert_array_equal(maskkit.run("wiener", image, prefs=prefs, k=k), want)
    assert not np.array_equal(maskkit.run("wiener", image, prefs=prefs, k=1), want)
    # A kernel that sums to zero, and no second image at all: maskkit.Error with the sentence.
    maskkit.store(np.zeros((3, 3), np.uint8), prefs=prefs)
    with pytest.raises(maskkit.Error, match="cannot serve convolve") as raised:
        maskkit.run("convolve", image, prefs=prefs)
    assert raised.value.code == -50
    maskkit.discard(prefs=prefs)
    with pytest.raises(maskkit.Error, match="^no second image is stored; run the store filter with the kernel first$"):
        maskkit.run("wiener", image, prefs=prefs, k=0.5)
