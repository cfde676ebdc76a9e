#!/usr/bin/env bash
# The main job, from a clean clone: installs missing packages, builds maskkit and its plug-ins,
# then stores samples/mark.png as the second image and overlays it on samples/grey.png.
# The result goes to out/grey-overlay.png; the demo keeps its own preferences folder
# (out/demo-preferences), so a second image you stored yourself is left alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target maskkit maskkit_plugins >/dev/null
maskkit="$dir/bin/maskkit"
mkdir -p out
prefs="$top/out/demo-preferences"
"$maskkit" run --prefs "$prefs" store samples/mark.png
"$maskkit" run --prefs "$prefs" --force overlay samples/grey.png out/grey-overlay.png
"$maskkit" second --prefs "$prefs"
echo "demo: the overlay is in $top/out/grey-overlay.png"
