"""numpy computations of what the filters do, written from the rules, to test the module against.

Everything is computed in the filter interface's ranges (8-bit 0..255, 16-bit 0..32768) on int64
arrays of H x W x C, and mapped to and from the caller's uint16 0..65535 as the module promises.
"""
import numpy as np

WHITE = {8: 255, 16: 32768}
FILTERS = ("or", "and", "equivalence", "overlay")


def to_interface(a):
    """The interface's samples of a uint8 or uint16 array, as int64 H x W x C."""
    a = np.asarray(a)
    if a.ndim == 2:
        a = a[..., None]
    v = a.astype(np.int64)
    if a.dtype == np.uint16:
        v = (v * 32768 + 32767) // 65535
    return v


def from_interface(r, original):
    """The caller's array for interface samples r: unchanged samples exactly as they were."""
    original = np.asarray(original)
    r = r.reshape(original.shape)
    if original.dtype == np.uint8:
        return r.astype(np.uint8)
    back = (np.minimum(r, 32768) * 65535 + 16384) // 32768
    return np.where(r == to_interface(original).reshape(original.shape), original, back).astype(np.uint16)


def is_set(pixels, bits):
    """Which pixels of H x W x C (C = 1 or 3) count as set."""
    if pixels.shape[-1] == 1:
        return pixels[..., 0] == 255 if bits == 8 else pixels[..., 0] >= 32672
    total = pixels.sum(axis=-1)
    return total == 765 if bits == 8 else total >= 98016


def second_at(mark, bits):
    """The stored second image as a run of `bits` sees it, for a mark stored with store()."""
    v = to_interface(mark)
    mark_bits = 8 if np.asarray(mark).dtype == np.uint8 else 16
    if mark_bits == bits:
        return v
    if bits == 16:  # the 16-bit copy made from the 8-bit image
        return np.where(v * 128 > 32512, 32768, v * 128)
    return np.minimum((v + 64) // 128, 255)  # the 8-bit image made from the 16-bit copy


def combine(current, second, rule, bits):
    """The rule applied to colour pixels H x W x C with the second image's top-left part."""
    c, s = current.copy(), second
    if c.shape[-1] == 1 and s.shape[-1] == 3:
        s = s.sum(axis=-1, keepdims=True) // 3
    elif c.shape[-1] == 3 and s.shape[-1] == 1:
        s = np.repeat(s, 3, axis=-1)
    rows, cols = min(c.shape[0], s.shape[0]), min(c.shape[1], s.shape[1])
    region, s = c[:rows, :cols], s[:rows, :cols]
    cs, ss = is_set(region, bits)[..., None], is_set(s, bits)[..., None]
    white = WHITE[bits]
    if rule == "or":
        out = np.where(cs | ss, white, 0)
    elif rule == "and":
        out = np.where(cs & ss, white, 0)
    elif rule == "equivalence":
        out = np.where(cs == ss, white, 0)
    elif rule == "overlay":  # only the mark sets: the image is not thresholded
        out = np.where(ss, white, region)
    else:
        raise ValueError(rule)
    c[:rows, :cols] = np.broadcast_to(out, region.shape)
    return c


def expected_run(rule, image, mark, mask=None, rect=None):
    """What run(rule, image, mask=mask, rect=rect) returns with `mark` stored."""
    image = np.asarray(image)
    bits = 8 if image.dtype == np.uint8 else 16
    v = to_interface(image)
    colours = 3 if v.shape[-1] >= 3 else 1
    x, y, w, h = rect if rect is not None else (0, 0, v.shape[1], v.shape[0])
    filtered = v.copy()
    area = filtered[y:y + h, x:x + w]
    col = area[..., :colours].copy()
    if v.shape[-1] > colours:  # a transparent pixel (first extra sample 0) counts as white
        col[area[..., colours] == 0] = WHITE[bits]
    res = combine(col, second_at(mark, bits), rule, bits)
    # A pixel the rule leaves as the filter saw it comes back with its own samples (a
    # transparent pixel keeps its colour).
    changed = (res != col).any(axis=-1, keepdims=True)
    area[..., :colours] = np.where(changed, res, area[..., :colours])
    if mask is not None:
        m = np.asarray(mask).astype(np.int64)
        if m.max() == 1:
            m = m * 255
        m = m[..., None]
        filtered = (v * (255 - m) + filtered * m + 127) // 255
    return from_interface(filtered, image)
