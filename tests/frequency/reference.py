#!/usr/bin/python3
# Independent reference for the frequency-domain filter tests: builds a case's input image and
# second image (real photographs from skimage's data, or synthetic ones) and computes the
# expected result with numpy's double-precision FFT, following the filters' conventions
# (padding to powers of two, the kernel's origin at its centre, the scalings).
#   reference.py OUTDIR CASE
# Writes OUTDIR/image.raw (the current image: native uint8 or uint16, channels interleaved),
# OUTDIR/second.raw (the second image, same kinds), OUTDIR/expected.raw (float64, the result in
# the image's range before rounding and clipping), OUTDIR/original.raw (float64: the image
# before blurring, for the deconvolution cases) and OUTDIR/meta.txt (key value lines).
import sys
import numpy as np
from skimage import data

out, case = sys.argv[1], sys.argv[2]


def padded(n):
    p = 8
    while p < n:
        p *= 2
    return p


def pad(a, P, Q, zero):
    H, W = a.shape
    return np.pad(a, ((0, Q - H), (0, P - W)), mode='constant' if zero else 'symmetric')


def place(k, P, Q):
    """The kernel with its centre pixel (kw/2, kh/2) at the origin, wrapping around."""
    kh, kw = k.shape
    K = np.zeros((Q, P))
    ys, xs = np.mgrid[0:kh, 0:kw]
    np.add.at(K, ((ys - kh // 2) % Q, (xs - kw // 2) % P), k)
    return K


def grey(a):
    return a if a.ndim == 2 else a.mean(axis=2)


def gaussian(size, sigma):
    r = np.arange(size) - size // 2
    g = np.exp(-(r[:, None] ** 2 + r[None, :] ** 2) / (2.0 * sigma * sigma))
    return g / g.max()


def run(code, img, second, full, zero=False, stretch=False, k=0.001, high=False, apod=1.0):
    """img: H x W x C float; second: h x w float (already reduced to grey). Returns the scaled
    result (H x W x C) and the raw figures."""
    H, W, C = img.shape
    P, Q = padded(W), padded(H)
    res = np.zeros((H, W, C))
    if code in ('convolve', 'correlate', 'deconvolve', 'wiener'):
        s = second.astype(np.float64)
        if code == 'correlate':
            s = (s - s.mean()) / full
        elif code == 'deconvolve':
            s = s * (P * Q / s.sum())
        else:
            s = s / s.sum()
        B = np.fft.fft2(place(s, P, Q))
    for c in range(C):
        A = np.fft.fft2(pad(img[:, :, c], P, Q, zero))
        if code == 'convolve':
            r = np.fft.ifft2(A * B).real
        elif code == 'correlate':
            r = np.fft.ifft2(A * np.conj(B)).real
        elif code == 'wiener':
            r = np.fft.ifft2(A * np.conj(B) / (np.abs(B) ** 2 + k)).real
        elif code == 'deconvolve':
            m = np.abs(B) ** 2
            T = float(Q) * Q * P * P * (0.001024 if high else 0.000004) * 16.0 * apod
            D = np.where(m > T, A / np.where(m > T, B, 1), 0)
            r = np.fft.ifft2(D).real * (P * Q)
        elif code == 'fftmask':
            kh, kw = second.shape
            M = second[(np.arange(Q) * kh // Q)[:, None], (np.arange(P) * kw // P)[None, :]]
            F = np.fft.fftshift(A) * (1.0 - M / full)
            r = np.fft.ifft2(np.fft.ifftshift(F)).real
        elif code == 'spectrum':
            F = np.fft.fftshift(A)
            L = np.log1p(np.abs(F) ** 2)
            r = np.zeros((Q, P))
            r[:H, :W] = L[Q // 2 - H // 2:Q // 2 - H // 2 + H, P // 2 - W // 2:P // 2 - W // 2 + W]
        res[:, :, c] = r[:H, :W]
    if code == 'correlate':
        # Normalised: divided by the image's deviation under the template's window (the window of
        # output x covers x - kw/2 .. x - kw/2 + kw - 1, periodic over the padded image) times
        # the template's norm; flat windows give 0.
        kh, kw = second.shape
        box = place(np.ones((kh, kw)), P, Q)
        Bb = np.conj(np.fft.fft2(box))
        for c in range(C):
            Ap = pad(img[:, :, c], P, Q, zero)
            s1 = np.fft.ifft2(np.fft.fft2(Ap) * Bb).real[:H, :W]
            s2 = np.fft.ifft2(np.fft.fft2(Ap * Ap) * Bb).real[:H, :W]
            e = s2 - s1 * s1 / (kw * kh)
            norm = np.sqrt(np.maximum(e, 0)) * np.sqrt((s ** 2).sum())
            flat = kw * kh * 0.01 * (full / 255.0) ** 2
            res[:, :, c] = np.where(e > flat, np.clip(res[:, :, c] / np.where(e > flat, norm, 1), -1, 1), 0)
    fig = {'min': res.min(), 'max': res.max(), 'mean': res.mean()}
    if code == 'correlate':
        i = np.argmax(res)  # the first greatest value, in row order then channel
        y, x, _ = np.unravel_index(i, res.shape)
        fig.update(peak=res.max(), peakx=x, peaky=y)
        scaled = res / res.max() * full
    elif code == 'spectrum':
        scaled = res / res.max() * full
    elif stretch:
        scaled = (res - res.min()) / (res.max() - res.min()) * full
    else:
        scaled = res
    return scaled, fig


meta = {}
zero = stretch = high = False
k, apod = 0.001, 1.0
original = None
if case == 'box':            # camera, 300 x 400 crop, 5 x 5 box
    img = data.camera()[100:400, 50:450].astype(np.float64)[:, :, None]
    second = np.full((5, 5), 255.0)
    code, full, depth = 'convolve', 255.0, 1
elif case == 'box_zero':     # the same with zero padding and a stretched result
    img = data.camera()[100:400, 50:450].astype(np.float64)[:, :, None]
    second = np.full((5, 5), 255.0)
    code, full, depth, zero, stretch = 'convolve', 255.0, 1, True, True
elif case == 'astronaut16':  # 16-bit RGB, 200 x 240 crop, a Gaussian kernel of 9 x 9
    img = (data.astronaut()[100:300, 150:390].astype(np.float64) * 128.0)
    second = np.round(gaussian(9, 1.5) * 32768.0)
    code, full, depth = 'convolve', 32768.0, 2
elif case == 'correlate':    # camera 512 x 512, a 33 x 33 patch cut from it
    img = data.camera().astype(np.float64)[:, :, None]
    px, py = 300, 120
    second = img[py:py + 33, px:px + 33, 0].copy()
    meta.update(patchx=px, patchy=py, patchw=33, patchh=33)
    code, full, depth = 'correlate', 255.0, 1
elif case in ('wiener', 'deconvolve'):  # coins blurred by a Gaussian (sigma 1.5), quantised
    o = data.coins().astype(np.float64)
    H, W = o.shape
    P, Q = padded(W), padded(H)
    psf = np.round(gaussian(15, 1.5) * 255.0)
    Kb = np.fft.fft2(place(psf / psf.sum(), P, Q))
    blurred = np.fft.ifft2(np.fft.fft2(pad(o, P, Q, False)) * Kb).real[:H, :W]
    img = np.clip(np.round(blurred), 0, 255)[:, :, None]
    original = o
    second = psf
    code, full, depth = case, 255.0, 1
    if case == 'wiener':
        k = 0.0005
    else:
        apod = 4.0
elif case == 'lowpass':      # camera 256 x 256 (the mask needs no scaling), radius 24 kept
    img = data.camera()[::2, ::2].astype(np.float64)[:, :, None]
    yy, xx = np.mgrid[0:256, 0:256]
    second = np.where((xx - 128) ** 2 + (yy - 128) ** 2 <= 24 * 24, 0.0, 255.0)
    code, full, depth = 'fftmask', 255.0, 1
elif case == 'lowpass_scaled':  # coins 303 x 384: a 64 x 64 mask scaled to the padded 512 x 512
    img = data.coins().astype(np.float64)[:, :, None]
    yy, xx = np.mgrid[0:64, 0:64]
    second = np.where((xx - 32) ** 2 + (yy - 32) ** 2 <= 6 * 6, 0.0, 255.0)
    code, full, depth = 'fftmask', 255.0, 1
elif case == 'spectrum':     # camera 200 x 300 crop
    img = data.camera()[50:250, 100:400].astype(np.float64)[:, :, None]
    second = np.zeros((1, 1))
    code, full, depth = 'spectrum', 255.0, 1
else:
    sys.exit('unknown case ' + case)

scaled, fig = run(code, img, grey(second), full, zero, stretch, k, high, apod)
H, W, C = img.shape
bps = 2 if full > 255 else 1
dtype = np.uint16 if bps == 2 else np.uint8
img.astype(dtype).tofile(out + '/image.raw')
second.astype(dtype).tofile(out + '/second.raw')
scaled.astype(np.float64).tofile(out + '/expected.raw')
if original is not None:
    original.astype(np.float64).tofile(out + '/original.raw')
meta.update(width=W, height=H, planes=C, bps=bps, swidth=second.shape[1], sheight=second.shape[0],
            sdepth=depth, **fig)
with open(out + '/meta.txt', 'w') as f:
    for key, v in meta.items():
        f.write('%s %r\n' % (key, float(v)))
