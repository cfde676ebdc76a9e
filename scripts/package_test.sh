#!/usr/bin/env bash
# CI for the Debian packages: builds them (scripts/package.sh), installs them with apt (which
# brings their dependencies, as a user's install does) with the package build moved out of the
# tree, and smoke-tests each one from a scratch folder with a scratch HOME and no maskkit
# variables, so that nothing of the tree can be what answers:
#   maskkit              the installed program on the samples (every plug-in found under /usr),
#                        man -w maskkit, completion of `maskkit run o<TAB>`
#   python3-maskkit      import maskkit from /usr/lib/python3/dist-packages and one run
#   gimp-plugin-maskkit  GIMP's procedure list holds the family (skipped without gimp-console)
#   libmaskkit-dev       the shipped example plug-in built against the installed kit, listed
#                        through MASKKIT_PLUGIN_PATH and run with --set
#   imagej-maskkit       its files are in place (when the build made it)
# then removes them, checks that every file they installed is gone and that the user's
# preferences folder is still there as it was. Needs root (apt-get, dpkg).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
started=$(date +%s)
if [ "$(id -u)" -ne 0 ]; then
  echo "package_test: installing packages needs root (CI runs as root)" >&2
  exit 1
fi
step() { echo "== $(( $(date +%s) - started ))s: $*"; }

step "building the packages"
bash scripts/package.sh >/dev/null
dir=${BUILD_DIR:-build-package}
scratch=$(mktemp -d /tmp/maskkit-package-test.XXXXXX)
packages=()
# The package build moves out of the tree while the packages are tested.
mv "$dir" "$scratch/build-package"
restore() {
  status=$?
  # A failed run removes what it installed too.
  if [ "${#packages[@]}" -gt 0 ] && [ -z "${removed:-}" ]; then
    apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
  [ -d "$scratch/build-package" ] && [ ! -e "$top/$dir" ] && mv "$scratch/build-package" "$top/$dir"
  rm -rf "$scratch"
  exit $status
}
trap restore EXIT
debs=("$scratch"/build-package/packages/*.deb)
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb --field "$deb" Package)"); done
step "packages: ${packages[*]}"

# No package has maintainer scripts: installing and removing touch nothing of a user's.
for deb in "${debs[@]}"; do
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$|config$' || true)
  [ -z "$scripts" ] || { echo "package_test: $deb has maintainer scripts: $scripts" >&2; exit 1; }
done

step "installing them with apt-get"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$scratch/install.log" 2>&1 \
  || { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$scratch/install.log" 2>&1; } \
  || { cat "$scratch/install.log"; exit 1; }
dpkg-query -W -f='  ${Package} ${Version} ${Status}\n' "${packages[@]}"
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$scratch/files.txt"

# A user's session: scratch HOME and folder, none of the tree's paths or variables.
mkdir -p "$scratch/home" "$scratch/work"
cd "$scratch/work"
cp "$top/samples/grey.png" "$top/samples/mark.png" .
run_env=(env -i HOME="$scratch/home" PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=dumb)
maskkit=/usr/bin/maskkit
installed() { printf '%s\n' "${packages[@]}" | grep -qx "$1"; }

step "maskkit: the program on the samples"
"${run_env[@]}" $maskkit --version
"${run_env[@]}" $maskkit list >list.txt
paths=$(grep -E '^ +/' list.txt | tr -d ' ')
echo "$paths" | sed 's/^/  /'
[ "$(echo "$paths" | grep -c .)" -ge 12 ] || { echo "package_test: too few plug-ins listed" >&2; exit 1; }
if echo "$paths" | grep -v '^/usr/lib/'; then echo "package_test: a plug-in outside /usr/lib" >&2; exit 1; fi
"${run_env[@]}" $maskkit run store mark.png
"${run_env[@]}" $maskkit run overlay grey.png overlay.png
"${run_env[@]}" $maskkit run --set k=0.01 wiener grey.png wiener.png
"${run_env[@]}" $maskkit second
/usr/bin/python3 - <<'PY'
import numpy as np
from PIL import Image
grey = np.asarray(Image.open("grey.png").convert("L"))
mark = np.asarray(Image.open("mark.png").convert("L"))
out = np.asarray(Image.open("overlay.png").convert("L"))
h, w = min(grey.shape[0], mark.shape[0]), min(grey.shape[1], mark.shape[1])
want = grey.copy()
want[:h, :w] = np.where(mark[:h, :w] == 255, 255, grey[:h, :w])
assert np.array_equal(out, want), "the overlay differs from what the mark asks"
print(f"  overlay.png: {int((want != grey).sum())} pixels made white where the mark is, the others unchanged")
PY
prefs="$scratch/home/.config/maskkit/Preferences"
[ -f "$prefs/PSsecImage" ] || { echo "package_test: no second image in $prefs" >&2; exit 1; }
sha256sum "$prefs"/PSsecImage* >"$scratch/prefs.sum"

step "maskkit: manual page and completion"
page=$("${run_env[@]}" man -w maskkit)
echo "  man -w maskkit: $page"
[ "$page" = /usr/share/man/man1/maskkit.1.gz ]
"${run_env[@]}" MANWIDTH=80 man maskkit 2>/dev/null | grep -q 'EXIT STATUS'
completed=$("${run_env[@]}" bash --norc --noprofile -c '
  source /usr/share/bash-completion/completions/maskkit
  COMP_WORDS=(maskkit run o); COMP_CWORD=2; _maskkit; echo "${COMPREPLY[*]}"')
echo "  maskkit run o<TAB>: $completed"
[ "$completed" = "or overlay" ]

if installed python3-maskkit; then
  step "python3-maskkit: import and one run"
  "${run_env[@]}" /usr/bin/python3 - <<'PY'
import numpy as np
import maskkit
assert maskkit.__file__.startswith("/usr/lib/python3/dist-packages/"), maskkit.__file__
print("  import maskkit:", maskkit.__file__)
print("  plug-ins:", " ".join(sorted(maskkit.plugins())))
a = np.zeros((8, 8), np.uint8)
a[2, 3] = 255
maskkit.store(a, prefs="py-prefs")
b = np.full((8, 8), 100, np.uint8)
out = maskkit.run("overlay", b, prefs="py-prefs")
assert out[2, 3] == 255 and (out != 255).sum() == 63
print("  maskkit.run('overlay', ...): as the mark asks")
PY
fi

if installed gimp-plugin-maskkit; then
  if command -v gimp-console-2.10 >/dev/null; then
    step "gimp-plugin-maskkit: GIMP's procedure list"
    query='(let* ((r (gimp-procedural-db-query "plug-in-maskkit-.*" ".*" ".*" ".*" ".*" ".*" ".*"))
                 (port (open-output-file "procedures.txt")))
            (for-each (lambda (n) (display n port) (newline port)) (cadr r))
            (close-output-port port))'
    "${run_env[@]}" GIMP2_DIRECTORY="$scratch/home/gimp" timeout 300 gimp-console-2.10 -i -d -f \
      -b "$query" -b '(gimp-quit 0)' >gimp.log 2>&1 || { cat gimp.log; exit 1; }
    sort procedures.txt | sed 's/^/  /'
    for f in overlay store discard or and equivalence convolve wiener; do
      grep -qx "plug-in-maskkit-$f" procedures.txt || { echo "package_test: GIMP lacks plug-in-maskkit-$f" >&2; exit 1; }
    done
  else
    step "gimp-plugin-maskkit: skipped (no gimp-console-2.10)"
  fi
fi

if installed libmaskkit-dev; then
  step "libmaskkit-dev: the example plug-in against the installed kit"
  cp -r /usr/share/doc/libmaskkit-dev/examples/plugin example
  "${run_env[@]}" cmake -S example -B example-build >example.log 2>&1 || { cat example.log; exit 1; }
  "${run_env[@]}" cmake --build example-build >>example.log 2>&1 || { cat example.log; exit 1; }
  "${run_env[@]}" MASKKIT_PLUGIN_PATH="$PWD/example-build" $maskkit list | grep -A3 '^threshold' | sed 's/^/  /'
  "${run_env[@]}" MASKKIT_PLUGIN_PATH="$PWD/example-build" $maskkit run --set level=200 threshold grey.png threshold.png
  /usr/bin/python3 - <<'PY'
import numpy as np
from PIL import Image
grey = np.asarray(Image.open("grey.png").convert("L"))
out = np.asarray(Image.open("threshold.png").convert("L"))
assert np.array_equal(out, np.where(grey >= 200, 255, 0)), "threshold at 200"
print(f"  threshold.png: {int((out == 255).sum())} white samples, the level as set")
PY
  if installed gimp-plugin-maskkit && command -v gimp-console-2.10 >/dev/null; then
    # GIMP asks the plug-in for its filters in a new profile: the new member with its setting.
    query='(let* ((info (gimp-procedural-db-proc-info "plug-in-maskkit-threshold"))
                 (port (open-output-file "threshold-args.txt")))
            (let loop ((i 0))
              (when (< i (list-ref info 6))
                (display (cadr (gimp-procedural-db-proc-arg "plug-in-maskkit-threshold" i)) port)
                (newline port)
                (loop (+ i 1))))
            (close-output-port port))'
    "${run_env[@]}" MASKKIT_PLUGIN_PATH="$PWD/example-build" GIMP2_DIRECTORY="$scratch/home/gimp-kit" \
      timeout 300 gimp-console-2.10 -i -d -f -b "$query" -b '(gimp-quit 0)' >gimp-kit.log 2>&1 \
      || { cat gimp-kit.log; exit 1; }
    echo "  GIMP: plug-in-maskkit-threshold ($(paste -sd' ' threshold-args.txt))"
    grep -qx level threshold-args.txt || { echo "package_test: GIMP's threshold has no level" >&2; exit 1; }
  fi
fi

if installed imagej-maskkit; then
  step "imagej-maskkit: its files"
  dpkg -L imagej-maskkit | while read -r f; do [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }; done
  dpkg -L imagej-maskkit | grep -v '^/usr/share/doc' | sed 's/^/  /'
fi

step "removing the packages"
apt-get purge -y -qq "${packages[@]}" >"$scratch/remove.log" 2>&1 || { cat "$scratch/remove.log"; exit 1; }
removed=1
left=$(while read -r f; do [ -f "$f" ] && echo "$f"; done <"$scratch/files.txt" || true)
[ -z "$left" ] || { echo "package_test: files left after removal: $left" >&2; exit 1; }
sha256sum -c --quiet "$scratch/prefs.sum" || { echo "package_test: the preferences folder changed" >&2; exit 1; }
echo "  every installed file is gone; the preferences folder is as it was"
step "package_test: passed"
