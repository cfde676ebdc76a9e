"""Where the maskkit module goes under an install prefix, asked of the interpreter that will load it.

Prints the folder relative to the prefix (argument 1) and exits 0 when the interpreter searches
it: the first of site.getsitepackages() (Debian: /usr/local/lib/python3.X/dist-packages,
/usr/lib/python3/dist-packages, ...) and the user site (~/.local/lib/python3.X/site-packages)
that lies under the prefix in a lib folder of its own (so /usr does not take /usr/local's).
Otherwise prints sysconfig's platlib for the prefix and exits 3. Used by python/CMakeLists.txt
at every configure, so that a new prefix gets its own folder. Relies on site and sysconfig only.
"""
import os
import site
import sys
import sysconfig


def searched_folders():
    folders = list(site.getsitepackages()) if hasattr(site, "getsitepackages") else []
    if site.ENABLE_USER_SITE is not False:
        folders.append(site.getusersitepackages())
    folders += [p for p in sys.path if p.endswith(("site-packages", "dist-packages"))]
    return folders


def main():
    prefix = os.path.realpath(os.path.expanduser(sys.argv[1]))
    for folder in searched_folders():
        relative = os.path.relpath(os.path.realpath(folder), prefix)
        if relative == os.curdir or relative.startswith(os.pardir) or os.path.isabs(relative):
            continue
        if not relative.split(os.sep)[0].startswith("lib"):
            continue  # /usr/local/lib/... is not /usr's own
        print(relative)
        return 0
    platlib = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(platlib, prefix))
    return 3


if __name__ == "__main__":
    sys.exit(main())
