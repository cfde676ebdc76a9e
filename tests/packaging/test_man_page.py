"""The manual page man/maskkit.1 names everything the program's help names: every command of
`maskkit --help`, every option of each command's --help, every filter `maskkit list` finds and
every setting and choice it shows. Runs the built program; relies on pytest."""
import re
import subprocess

import pytest

COMMANDS = ["run", "list", "prefs", "second"]


def run(program, *args, env=None):
    done = subprocess.run([str(program), *args], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture(scope="module")
def page(source_dir):
    text = (source_dir / "man" / "maskkit.1").read_text()
    text = "\n".join(line for line in text.splitlines() if not line.startswith('.\\"'))
    text = text.replace("\\-", "-").replace("\\(em", "-").replace("\\&", "")
    text = re.sub(r"\\f[BIRP]", "", text)
    text = re.sub(r"\\c\n", "", text)
    # Macros that put their arguments together (.BR a , b) leave spaces; keep words findable.
    return text


def words_of(page):
    return set(re.findall(r"[A-Za-z0-9_.|=-]+", page))


def options_of(help_text):
    """Long and short options from the option lines of a help text."""
    found = set()
    for line in help_text.splitlines():
        m = re.match(r"\s+(-\w)?,?\s*(--[a-z][a-z0-9-]*)?", line)
        if line.lstrip().startswith("-") and m:
            found.update(x for x in m.groups() if x)
    return found


def test_the_help_names_what_the_checks_look_for(program):
    """The extraction itself finds the options, so an empty list cannot pass as in step."""
    assert {"--set", "-s", "--out-dir", "-o", "--memory"} <= options_of(run(program, "run", "--help"))
    assert {"--export", "-e", "--depth"} <= options_of(run(program, "second", "--help"))


def test_every_command_is_in_the_page(program, page):
    main = run(program, "--help")
    section = main.split("Commands:")[1].split("\n\n")[0]
    listed = re.findall(r"^  ([a-z]+) ", section, re.M)
    assert set(listed) == set(COMMANDS), "the help lists other commands than this test knows"
    for command in COMMANDS:
        assert re.search(rf"^\.(B|BI|TP)\b.*\b{command}\b", page, re.M) or f"\n.B {command}\n" in page, command


@pytest.mark.parametrize("command", [None, *COMMANDS])
def test_every_option_is_in_the_page(program, page, command):
    text = run(program, "--help") if command is None else run(program, command, "--help")
    options = options_of(text)
    assert options
    missing = sorted(o for o in options if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", page))
    assert not missing, f"maskkit {command or ''} --help names options the page lacks: {missing}"


def test_every_filter_and_setting_is_in_the_page(program, page, clean_env):
    listing = run(program, "list", env=clean_env)
    filters = re.findall(r"^([a-z0-9_]+)\s", listing, re.M)
    assert "overlay" in filters and len(filters) >= 6
    words = words_of(page)
    missing = [f for f in filters if f not in words]
    assert not missing, f"maskkit list shows filters the page lacks: {missing}"
    for name, values in re.findall(r"--set ([a-z_]+)=(\S+)", listing):
        assert re.search(rf"^\.BR {name} = ", page, re.M), f"setting {name} has no entry in SETTINGS"
        if "|" in values:
            for choice in values.split("|"):
                assert choice in words, f"choice {choice} of {name}"


def test_the_exit_statuses_and_files_are_in_the_page(program, page):
    text = run(program, "run", "--help")
    statuses = re.search(r"Exit status: (.*)", text).group(1)
    for code in re.findall(r"(\d+) ", statuses):
        assert f"\n.B {code}\n" in page, f"exit status {code}"
    for name in ("MASKKIT_PLUGIN_PATH", "XDG_CONFIG_HOME", "TMPDIR", "PSsecImage", "VELKpref"):
        assert name in page
    assert ".SH EXAMPLES" in page and ".SH FILES" in page and '.SH "EXIT STATUS"' in page


def test_the_page_renders_without_warnings(source_dir):
    done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(source_dir / "man" / "maskkit.1")],
                          capture_output=True, text=True, env={"MANWIDTH": "80", "PATH": "/usr/bin:/bin"})
    assert done.returncode == 0
    assert done.stderr == "", done.stderr
