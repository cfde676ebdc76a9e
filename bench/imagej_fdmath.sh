#!/usr/bin/env bash
# Times the maskkit ImageJ plug-ins beside ImageJ's own FD Math in one JVM on the same 2048 x 2048
# picture (bench/ImageJFDMath.java says what is measured) and prints each ratio (maskkit / FD Math).
#   bench/imagej_fdmath.sh [BUILD_DIR]
# Needs the built ImageJ plug-ins (build/imagej), Debian's imagej (ij.jar) and xvfb-run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
ij=/usr/share/java/ij.jar
[ -f "$build/imagej/maskkit_.jar" ] || { echo "build the ImageJ plug-ins first (cmake --build $build)" >&2; exit 1; }
[ -f "$ij" ] || { echo "needs Debian's imagej (ij.jar)" >&2; exit 1; }
work=$(mktemp -d /tmp/maskkit-fdmath-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/imagej/plugins/maskkit" "$work/classes" "$work/config"
ln -s "$build/imagej/maskkit_.jar" "$build/imagej/libmaskkit_imagej.so" "$work/imagej/plugins/maskkit/"
javac -nowarn -cp "$ij" -d "$work/classes" "$top/bench/ImageJFDMath.java"
cd "$work"
XDG_CONFIG_HOME="$work/config" xvfb-run -a java -Xmx4g -Dplugins.dir="$work/imagej" -cp "$ij:$work/classes" ImageJFDMath
