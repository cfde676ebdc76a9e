"""Fixtures for the maskkit module's tests: real photographs from skimage's data, made into the
kinds of image the filters take, and a temporary preferences folder for each test."""
import os
import warnings

import numpy as np
import pytest

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import skimage.data
    import skimage.filters
    import skimage.util

import maskkit  # noqa: F401  (fails early when the module is not on PYTHONPATH)


@pytest.fixture
def prefs(tmp_path):
    folder = tmp_path / "Preferences"
    folder.mkdir()
    return str(folder)


def _grey16(photo):
    """A 16-bit version of a photograph with every sample value in use, and samples on both
    sides of the 16-bit set threshold."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a = skimage.util.img_as_uint(skimage.filters.gaussian(photo, sigma=0.7, preserve_range=False))
    a = a.copy()
    a[0, :8] = [65535, 65534, 65343, 65342, 65341, 32768, 0, 1]  # 65343 is the first set value
    return a


@pytest.fixture(scope="session")
def photos():
    """Images by kind, all cut from photographs; sizes differ from the marks' on purpose."""
    camera = skimage.data.camera()[:300, :400]
    astronaut = skimage.data.astronaut()[:320, :360]
    alpha = skimage.data.moon()[:320, :360].copy()
    alpha[alpha < 60] = 0  # transparent where the moon photograph is dark
    camera_alpha = skimage.data.moon()[:300, :400].copy()
    camera_alpha[camera_alpha < 60] = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        rgb16 = skimage.util.img_as_uint(skimage.filters.gaussian(astronaut, sigma=0.7, channel_axis=-1))
        alpha16 = skimage.util.img_as_uint(alpha)
    rgb16 = rgb16.copy()
    rgb16[0, 0] = [65535, 65535, 65535]
    rgb16[0, 1] = [65535, 65535, 64959]   # 32768 + 32768 + 32480: exactly the set threshold
    rgb16[0, 2] = [65535, 65535, 64958]   # 32479: just below it
    rgb8 = astronaut.copy()
    rgb8[0, :3] = [[255, 255, 255], [255, 255, 254], [254, 255, 255]]
    grey8 = camera.copy()
    grey8[0, :3] = [255, 254, 0]
    return {
        "grey8": grey8,
        "rgb8": rgb8,
        "grey16": _grey16(camera),
        "rgb16": rgb16,
        "greyalpha8": np.dstack([grey8, camera_alpha]),
        "rgba8": np.dstack([rgb8, alpha]),
        "rgba16": np.dstack([rgb16, alpha16]),
    }


@pytest.fixture(scope="session")
def marks():
    """Binary second images from photographs: grey (coins) and RGB (chelsea, with some pixels
    one short of white in one channel)."""
    grey = np.where(skimage.data.coins() > 120, 255, 0).astype(np.uint8)          # 303 x 384
    rgb = np.where(skimage.data.chelsea() > 110, 255, 0).astype(np.uint8).copy()  # 300 x 451
    rgb[::7, ::5] = [255, 255, 254]
    rgb[:2, :4] = [[255, 255, 255], [255, 255, 254], [255, 0, 255], [0, 0, 0]]
    return {"grey": grey, "rgb": rgb}
