#!/usr/bin/env bash
# Builds maskkit's Debian packages from the tree, in build-package/ (BUILD_DIR to change):
# configured for /usr with Debian's build flags (dpkg-buildflags), every piece that can be built
# built, checked that no install rule lies outside a package's component, then CPack's DEB
# generator makes one package a component into build-package/packages/ and lintian checks them
# (any error fails the script; its full report is in build-package/lintian.txt):
#   maskkit  gimp-plugin-maskkit  python3-maskkit  libmaskkit-dev  (imagej-maskkit once built)
# MASKKIT_JOBS builds at once (default 4).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
dir=${BUILD_DIR:-build-package}
jobs=${MASKKIT_JOBS:-4}
# The date of the last commit goes into the changelogs, so that a package is the same for the
# same tree.
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
# Debian's hardening (all of it, bind-now included) and its own optimisation flags (CMake takes CPPFLAGS from nowhere: they
# join the compile flags). The project's -ffp-contract=off comes after them and holds.
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DMASKKIT_TESTS=OFF -DMASKKIT_BENCH=OFF -DMASKKIT_DEBIAN_PACKAGES=ON \
  -DMASKKIT_PYTHON_INSTALL_DIR= >"$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log"; exit 1; }
mv "$dir.configure.log" "$dir/configure.log"
cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log"; exit 1; }

# An install rule without a component would be in no package.
rm -rf "$dir/unspecified"
cmake --install "$dir" --component Unspecified --prefix "$dir/unspecified" >/dev/null
if [ -d "$dir/unspecified" ] && [ -n "$(find "$dir/unspecified" -type f -print -quit)" ]; then
  echo "package: install rules without a COMPONENT (in no package):" >&2
  (cd "$dir/unspecified" && find . -type f) >&2
  exit 1
fi

rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }
for deb in "$dir"/packages/*.deb; do
  echo "package: $deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/  /'
done

# lintian: errors fail the package; the report (warnings and notes too) is kept.
lintian --info --display-info --tag-display-limit 0 "$dir"/packages/*.deb >"$dir/lintian.txt" 2>&1 && status=0 || status=$?
cat "$dir/lintian.txt"
if [ "$status" -ne 0 ] || grep -q '^E: ' "$dir/lintian.txt"; then
  echo "package: lintian found errors" >&2
  exit 1
fi
echo "package: lintian: no errors ($(grep -c '^W: ' "$dir/lintian.txt" || true) warnings, $(grep -c '^[IP]: ' "$dir/lintian.txt" || true) notes)"
