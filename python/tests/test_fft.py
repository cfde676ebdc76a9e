"""The toolkit's row kernels and 2-D transforms against numpy's FFT, on rows and images cut
from photographs."""
import numpy as np
import pytest
import skimage.data

import maskkit


def rows_of(n, count):
    """count rows of n values from a photograph, as float32 in 0..1."""
    photo = skimage.data.camera().astype(np.float32) / 255
    return np.resize(photo.ravel(), (count, n)).astype(np.float32)


def close(ours, reference, n):
    # Single precision: the error of an FFT grows like log2(n); scale by the data's size.
    scale = max(1.0, float(np.abs(reference).max()))
    np.testing.assert_allclose(ours, reference, rtol=0, atol=2e-6 * np.log2(n) * scale)


@pytest.mark.parametrize("n", [8, 16, 64, 1024])
def test_complex_rows_match_numpy(n):
    x = (rows_of(n, 3) + 1j * rows_of(n, 3)[::-1]).astype(np.complex64)
    X = maskkit.ffts(x)
    assert X.dtype == np.complex64 and X.shape == x.shape
    close(X, np.fft.fft(x.astype(np.complex128)), n)
    close(maskkit.iffts(X), x, n)
    # The same rows as float32 pairs give the same numbers.
    pairs = x.view(np.float32)
    np.testing.assert_array_equal(maskkit.ffts(pairs), X.view(np.float32))


@pytest.mark.parametrize("n", [16, 32, 512])
def test_real_rows_pack_the_spectrum(n):
    x = rows_of(n, 4)
    packed = maskkit.rffts(x)
    R = np.fft.rfft(x.astype(np.float64))
    expected = np.empty_like(x, dtype=np.float64)
    expected[:, 0] = R[:, 0].real
    expected[:, 1] = R[:, n // 2].real
    expected[:, 2::2] = R[:, 1:n // 2].real
    expected[:, 3::2] = R[:, 1:n // 2].imag
    close(packed, expected, n)
    close(maskkit.riffts(packed), x, n)
    np.testing.assert_array_equal(x, rows_of(n, 4))  # the input is left alone


@pytest.mark.parametrize("shape", [(64, 64), (16, 16), (64, 16), (32, 128)])
@pytest.mark.parametrize("double", [False, True])
def test_2d_transforms_match_numpy(shape, double):
    image = skimage.data.camera()[:shape[0], 100:100 + shape[1]].astype(np.float32) / 255
    spectrum = maskkit.forward_ft(image, double=double)
    assert spectrum.dtype == np.complex64 and spectrum.shape == shape
    reference = np.fft.fftshift(np.fft.fft2(image.astype(np.float64)))
    close(spectrum, reference, shape[0] * shape[1])
    assert abs(spectrum[shape[0] // 2, shape[1] // 2] - image.sum()) < 1e-3 * image.sum()
    back = maskkit.inverse_ft(spectrum, double=double)
    close(back, image, shape[0] * shape[1])
    # Real and imaginary parts as an H x W x 2 float32 array are the same input.
    pairs = np.dstack([image, np.zeros_like(image)])
    np.testing.assert_array_equal(maskkit.forward_ft(pairs, double=double), spectrum)


@pytest.mark.parametrize("call, error, message", [
    (lambda: maskkit.ffts(np.zeros(12, np.complex64)), ValueError, "power of two from 8"),
    (lambda: maskkit.ffts(np.zeros(4, np.complex64)), ValueError, "power of two from 8"),
    (lambda: maskkit.ffts(np.zeros(15, np.float32)), ValueError, "power of two"),
    (lambda: maskkit.rffts(np.zeros(8, np.float32)), ValueError, "power of two from 16"),
    (lambda: maskkit.rffts(np.zeros(16, np.complex64)), TypeError, "float32"),
    (lambda: maskkit.ffts(np.zeros(16, np.float64)), TypeError, "complex64"),
    (lambda: maskkit.forward_ft(np.zeros((48, 64), np.float32)), ValueError, "powers of two"),
    (lambda: maskkit.forward_ft(np.zeros((4, 64), np.float32)), ValueError, "powers of two"),
    (lambda: maskkit.forward_ft(np.zeros((8, 8, 3), np.float32)), ValueError, "H x W x 2"),
    (lambda: maskkit.forward_ft(np.zeros((8, 8), np.uint8)), TypeError, "float32"),
])
def test_bad_transform_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("shape", [(64, 64), (128, 64), (64, 256), (32, 32), (16, 64)])
@pytest.mark.parametrize("threads", [1, 3])
def test_2d_transforms_are_the_row_transforms_byte_for_byte(shape, threads):
    # The 2-D transforms are the row kernels along the rows, then along the columns, centred:
    # the same bytes whether the image is transformed where numpy holds it (64 or more a side)
    # or through a working image (smaller), from a complex64 array, a view of one, or float32
    # pairs, on any number of threads; the input is left alone.
    rng = np.random.default_rng(shape[0] * 1000 + shape[1])
    z = (rng.standard_normal(shape) + 1j * rng.standard_normal(shape)).astype(np.complex64)
    kept = z.copy()
    forward = np.ascontiguousarray(np.fft.fftshift(maskkit.ffts(maskkit.ffts(z).T.copy()).T))
    inverse = np.ascontiguousarray(
        maskkit.iffts(maskkit.iffts(np.fft.ifftshift(forward)).T.copy()).T)
    maskkit.set_threads(threads)
    try:
        got = maskkit.forward_ft(z)
        np.testing.assert_array_equal(got.view(np.uint32), forward.view(np.uint32))
        np.testing.assert_array_equal(z, kept)
        back = maskkit.inverse_ft(got)
        np.testing.assert_array_equal(back.view(np.uint32), inverse.view(np.uint32))
        view = maskkit.forward_ft(np.ascontiguousarray(z.T).T)
        np.testing.assert_array_equal(view.view(np.uint32), forward.view(np.uint32))
        pairs = np.dstack([z.real, z.imag]).astype(np.float32)
        np.testing.assert_array_equal(maskkit.forward_ft(pairs).view(np.uint32), forward.view(np.uint32))
    finally:
        maskkit.set_threads(0)
