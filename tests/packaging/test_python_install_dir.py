"""Where the Python module installs: python/install_dir.py asks the interpreter for the folder
it searches under a prefix, and python/CMakeLists.txt asks again whenever the prefix changes
(but keeps a folder the user gave). Configures a scratch build of the tree (no compiling).
Relies on pytest, cmake and the interpreter the module is built for."""
import os
import pathlib
import re
import subprocess

import pytest


@pytest.fixture(scope="module")
def python():
    return os.environ.get("MASKKIT_PYTHON", "/usr/bin/python3")


def ask(source_dir, python, prefix, env=None):
    done = subprocess.run([python, str(source_dir / "python" / "install_dir.py"), str(prefix)],
                          capture_output=True, text=True, env=env)
    return done.returncode, done.stdout.strip()


def searched(python, env=None):
    code = "import site, sys; print('\\n'.join(site.getsitepackages() + [site.getusersitepackages()] + sys.path))"
    return subprocess.run([python, "-c", code], capture_output=True, text=True, env=env).stdout.split()


def test_usr_is_debians_dist_packages(source_dir, python):
    if "/usr/lib/python3/dist-packages" not in searched(python):
        pytest.skip("not Debian's python3")
    assert ask(source_dir, python, "/usr") == (0, "lib/python3/dist-packages")


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local", "HOME/.local"])
def test_each_prefix_gets_a_folder_the_interpreter_searches(source_dir, python, tmp_path, prefix):
    env = dict(os.environ, HOME=str(tmp_path))
    prefix = prefix.replace("HOME", str(tmp_path))
    code, folder = ask(source_dir, python, prefix, env)
    if code == 3:
        pytest.skip(f"{python} searches nothing under {prefix}")
    assert code == 0
    assert str(pathlib.Path(prefix) / folder) in searched(python, env)


def test_a_prefix_the_interpreter_does_not_search_is_said(source_dir, python, tmp_path):
    code, folder = ask(source_dir, python, tmp_path / "opt")
    assert code == 3
    assert re.fullmatch(r"lib\w*/python3\.\d+/site-packages", folder), folder


def configure(source_dir, build, *options, env=None):
    """Configures the scratch build; the module's install folder, or None without a module."""
    subprocess.run([os.environ.get("MASKKIT_CMAKE", "cmake"), "-S", str(source_dir), "-B", str(build),
                    "-DMASKKIT_TESTS=OFF", "-DMASKKIT_BENCH=OFF", *options],
                   check=True, capture_output=True, text=True, env=env)
    rules = (build / "python" / "cmake_install.cmake").read_text()
    found = re.search(r'file\(INSTALL DESTINATION "\$\{CMAKE_INSTALL_PREFIX\}/([^"]+)" TYPE MODULE', rules)
    return found.group(1) if found else None


def test_the_folder_follows_a_new_prefix_unless_given(source_dir, python, tmp_path):
    build = tmp_path / "build"
    env = dict(os.environ, HOME=str(tmp_path / "home"))
    local = tmp_path / "home" / ".local"
    first = configure(source_dir, build, "-DCMAKE_INSTALL_PREFIX=/usr/local", f"-DMASKKIT_PYTHON={python}", env=env)
    if first is None:
        pytest.skip("no Python module in this build")
    assert first == ask(source_dir, python, "/usr/local", env)[1]
    # A new prefix with the cache kept: asked again, and the interpreter searches the result.
    second = configure(source_dir, build, f"-DCMAKE_INSTALL_PREFIX={local}", env=env)
    assert second == ask(source_dir, python, local, env)[1]
    assert str(local / second) in searched(python, env)
    # A folder the user gives stays, whatever the prefix; emptied, it is asked for again.
    assert configure(source_dir, build, "-DMASKKIT_PYTHON_INSTALL_DIR=lib/mine", env=env) == "lib/mine"
    assert configure(source_dir, build, "-DCMAKE_INSTALL_PREFIX=/usr", env=env) == "lib/mine"
    assert configure(source_dir, build, "-DMASKKIT_PYTHON_INSTALL_DIR=", env=env) == \
        ask(source_dir, python, "/usr", env)[1]
