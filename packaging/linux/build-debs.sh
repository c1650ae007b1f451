#!/bin/sh
# Builds the Debian packages libqel-scatter1, libqel-scatter-dev and
# qel-trace (with their -dbgsym debug symbols) with dpkg-buildpackage and
# debhelper, the way Debian builds a package: a clean CMake build with
# Debian's compiler flags, installed, split by the .install files, stripped,
# with shlibs and symbols, copyright and changelog.
#   build-debs.sh OUT     the packages, .buildinfo and .changes land in OUT
# OUT is emptied first.  The build runs in a copy of the source tree,
# OUT/qel-scatter-<version>/ (the files git tracks, as they are in the work
# tree: nothing untracked, whatever lies about, and no tracked file that was
# deleted; with packaging/linux/debian as its debian/), since
# dpkg-buildpackage writes the packages beside its source folder.  web/'s
# npm packages are hard-linked into the copy when they are installed here,
# and installed into it from the lockfile when not.  The copy is removed
# once the packages are made.  JOBS sets the number of parallel jobs
# (default: all cores).
set -eu
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
case "$out/" in "$src"/build/*) ;; *) echo "build-debs: OUT must be inside $src/build" >&2; exit 2 ;; esac
version=$(dpkg-parsechangelog -l "$src/packaging/linux/debian/changelog" -S Version)
# project() in CMakeLists.txt sets the version; the changelog's top entry,
# which names the packages, must say the same (tests/install/check_version.cmake
# checks every other place).
project_version=$(sed -n 's/^project(qel_scatter VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$version" = "$project_version" ] || {
  echo "build-debs: packaging/linux/debian/changelog's top entry is $version, CMakeLists.txt's project() $project_version:" \
    "add a changelog entry for $project_version (dch -v $project_version)" >&2
  exit 1
}
tree=$out/qel-scatter-$version
find "$out" -mindepth 1 -delete
mkdir "$tree"
# tar keeps the files' times, which the npm step compares with node_modules'.
(cd "$src" && git ls-files --deleted > "$out/deleted.txt" &&
  git ls-files -z --cached | grep -zvxF -f "$out/deleted.txt" | tar --null -T - -cf -) | tar -xf - -C "$tree"
rm "$out/deleted.txt"
cp -R "$tree/packaging/linux/debian" "$tree/debian"
if [ -d "$src/web/node_modules" ]; then
  cp -al "$src/web/node_modules" "$tree/web/node_modules"
fi
cd "$tree"
dpkg-buildpackage --build=binary --no-sign -j"${JOBS:-auto}"
# The packages are made; the copy and its build tree go.
cd "$out"
rm -rf "$tree"
