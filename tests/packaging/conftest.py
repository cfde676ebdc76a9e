"""Fixtures of the packaging tests: the built program, the source and build folders (from the
environment CTest gives, packaging/CMakeLists.txt). Relies on pytest only."""
import os
import pathlib

import pytest


def _path(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run through ctest)")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def program():
    return _path("MASKKIT_PROGRAM")


@pytest.fixture(scope="session")
def source_dir():
    return _path("MASKKIT_SOURCE_DIR")


@pytest.fixture(scope="session")
def build_dir():
    return _path("MASKKIT_BUILD_DIR")


@pytest.fixture
def clean_env(tmp_path):
    """The environment without plug-in folders of the caller's, with a scratch config home."""
    env = {k: v for k, v in os.environ.items() if k != "MASKKIT_PLUGIN_PATH"}
    env["XDG_CONFIG_HOME"] = str(tmp_path / "config")
    return env
