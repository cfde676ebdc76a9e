"""The bash completion (completion/maskkit.bash) in `bash --norc`: COMP_WORDS and COMP_CWORD set
as bash sets them, the function called, COMPREPLY read back. Filters and settings come from the
built program's `maskkit list`. Relies on pytest and bash."""
import re
import subprocess

import pytest


def complete(source_dir, program, words, cwd=None, env=None, cword=None):
    """COMPREPLY for the words after the program, the cursor in word `cword` (default the last)."""
    at = len(words) if cword is None else cword + 1
    script = (
        f'source {source_dir}/completion/maskkit.bash\n'
        f'COMP_WORDS=("$@"); COMP_CWORD={at}\n'
        '_maskkit\n'
        'printf "%s\\n" "${COMPREPLY[@]}"\n')
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", str(program), *words],
                          capture_output=True, text=True, cwd=cwd, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    return sorted(x for x in done.stdout.splitlines() if x)


CASES = [
    (["run", "o"], ["or", "overlay"]),
    ([""], ["list", "prefs", "run", "second"]),
    (["r"], ["run"]),
    (["--h"], ["--help"]),
    (["run", "--pr"], ["--prefs", "--progress"]),
    (["list", "--"], ["--help", "--plugins", "--prefs"]),
    (["second", "--e"], ["--export"]),
    (["run", "wiener", "--set", ""], ["k=", "padding=", "scaling="]),
    (["run", "correlate", "-s", ""], ["padding="]),
    (["run", "wiener", "--set", "padding", "=", ""], ["mirror", "zero"]),
    (["run", "deconvolve", "--set", "threshold", "=", "h"], ["high"]),
    (["run", "wiener", "--set", "k", "=", ""], []),
    (["run", "--compress", ""], ["deflate", "lzw", "none", "packbits"]),
    (["second", "--depth", ""], ["16", "8"]),
    (["run", "--prefs", "p", "--set", "k=1", "ov"], ["overlay"]),
]


@pytest.mark.parametrize("words,expected", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_words_complete(source_dir, program, clean_env, words, expected):
    assert complete(source_dir, program, words, env=clean_env) == sorted(expected)


def test_a_filter_after_the_cursor_chooses_the_settings(source_dir, program, clean_env):
    assert complete(source_dir, program, ["run", "--set", "", "deconvolve", "in.png"], env=clean_env, cword=2) == \
        ["apodization=", "padding=", "scaling=", "threshold="]


def test_every_listed_filter_completes(source_dir, program, clean_env):
    listing = subprocess.run([str(program), "list"], capture_output=True, text=True, env=clean_env).stdout
    filters = sorted(re.findall(r"^([a-z0-9_]+)\s", listing, re.M))
    assert len(filters) >= 6
    assert complete(source_dir, program, ["run", ""], env=clean_env) == filters


def test_inputs_complete_to_images_and_folders(source_dir, program, clean_env, tmp_path):
    for name in ("a.png", "b.TIF", "c.tiff", "notes.txt", "d.pngx", "noext"):
        (tmp_path / name).write_bytes(b"")
    (tmp_path / "sub").mkdir()
    assert complete(source_dir, program, ["run", "overlay", ""], cwd=tmp_path, env=clean_env) == \
        ["a.png", "b.TIF", "c.tiff", "sub"]
    assert complete(source_dir, program, ["run", "--mask", ""], cwd=tmp_path, env=clean_env) == \
        ["a.png", "b.TIF", "c.tiff", "sub"]
    assert complete(source_dir, program, ["run", "-o", ""], cwd=tmp_path, env=clean_env) == ["sub"]


def test_the_formats_are_those_the_program_writes(source_dir, program):
    """The completion's image extensions hold every extension the run help names."""
    text = subprocess.run([str(program), "run", "--help"], capture_output=True, text=True).stdout
    named = set(re.findall(r"\.(tiff?|png|jpe?g|webp)\b", text))
    script = (source_dir / "completion" / "maskkit.bash").read_text()
    exts = set(re.search(r'^_maskkit_image_exts="([^"]*)"', script, re.M).group(1).split())
    assert named and named <= exts


def test_the_options_are_those_of_the_help(source_dir, program):
    """Each command's option list in the completion is its --help's long options."""
    script = (source_dir / "completion" / "maskkit.bash").read_text()
    for command in ("run", "list", "prefs", "second"):
        text = subprocess.run([str(program), command, "--help"], capture_output=True, text=True).stdout
        helped = set(re.findall(r"^\s+(?:-\w, )?(--[a-z][a-z0-9-]*)", text, re.M))
        listed = set(re.search(rf'^_maskkit_options_{command}="([^"]*)"', script, re.M).group(1).split())
        assert helped == listed, command
