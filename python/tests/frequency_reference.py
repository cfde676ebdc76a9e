"""numpy computations of what the frequency-domain filters do, written from their conventions, to
test the module against: each channel padded to the next power of two on each side (at least 8)
by mirroring its edges or with zeros, the kernel's centre pixel (width/2, height/2) at the
origin, numpy's double-precision FFT, the result cropped back and scaled into the image's range.

Everything is in the filter interface's ranges (8-bit 0..255, 16-bit 0..32768), on float arrays of
H x W x C; reference.to_interface turns the caller's arrays into them.
"""
import numpy as np

from reference import WHITE, second_at, to_interface


def padded(n):
    p = 8
    while p < n:
        p *= 2
    return p


def pad(channel, P, Q, zero):
    H, W = channel.shape
    return np.pad(channel, ((0, Q - H), (0, P - W)), mode="constant" if zero else "symmetric")


def place(kernel, P, Q):
    """The kernel with its centre pixel at the origin of a Q x P array, wrapping around."""
    kh, kw = kernel.shape
    K = np.zeros((Q, P))
    ys, xs = np.mgrid[0:kh, 0:kw]
    np.add.at(K, ((ys - kh // 2) % Q, (xs - kw // 2) % P), kernel)
    return K


def bits_of(image):
    return 8 if np.asarray(image).dtype == np.uint8 else 16


def real_result(filter, image, second=None, padding="mirror", k=0.001):
    """The real result (H x W x C, before scaling) of `filter` on `image` (the caller's array)
    with `second` (the caller's grey array as stored) as the second image."""
    bits = bits_of(image)
    v = to_interface(image).astype(np.float64)
    H, W, C = v.shape
    P, Q = padded(W), padded(H)
    zero = padding == "zero"
    if second is not None:
        s = second_at(second, bits)[..., 0].astype(np.float64)
        B = np.fft.fft2(place(s / s.sum(), P, Q))  # the kernel of unit sum (not used by fftmask)
    out = np.zeros((H, W, C))
    for c in range(C):
        A = np.fft.fft2(pad(v[..., c], P, Q, zero))
        if filter == "convolve":
            r = np.fft.ifft2(A * B).real
        elif filter == "wiener":
            r = np.fft.ifft2(A * np.conj(B) / (np.abs(B) ** 2 + k)).real
        elif filter == "deconvolve":  # a kernel with no frequency near the thresholds
            r = np.fft.ifft2(A / B).real
        elif filter == "fftmask":
            kh, kw = s.shape
            M = s[(np.arange(Q) * kh // Q)[:, None], (np.arange(P) * kw // P)[None, :]]
            r = np.fft.ifft2(np.fft.ifftshift(np.fft.fftshift(A) * (1.0 - M / WHITE[bits]))).real
        elif filter == "spectrum":
            L = np.log1p(np.abs(np.fft.fftshift(A)) ** 2)
            r = L[Q // 2 - H // 2:, P // 2 - W // 2:]
        else:
            raise ValueError(filter)
        out[..., c] = r[:H, :W]
    return out


def scaled(filter, real, bits, scaling="clip"):
    """The real result scaled into the image's range and rounded as the filters do."""
    full = WHITE[bits]
    if filter in ("spectrum", "correlate"):
        real = real / real.max() * full
    elif scaling == "stretch":
        real = (real - real.min()) / (real.max() - real.min()) * full
    return np.clip(np.floor(real + 0.5), 0, full)


def figures_of(real):
    return {"min": real.min(), "max": real.max(), "mean": real.mean()}
