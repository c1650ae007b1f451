#!/bin/sh
# Tests the Debian packages that build-debs.sh made in DIR, as a user of
# them would meet them:
#   1. lintian, Debian's own checker, finds no error and no warning in any of
#      them (the .changes file names every package and the .buildinfo);
#   2. each package holds exactly the files of its list below, and the
#      copyright file names every npm package that report.html carries
#      inside qel-trace, under the licence the package declares;
#   3. unpacked into a scratch root (dpkg-deb -x), the -dev package's CMake
#      package and pkg-config file build tests/install/consumer against that
#      root alone (pkg-config through PKG_CONFIG_SYSROOT_DIR, as for any
#      staged system install), and both programs, run on the packaged library,
#      print the same record; for the system install itself, pkg-config
#      --cflags --libs qel_scatter prints -lqel_scatter alone;
#   4. the packaged library, built with Debian's compiler flags, scatters the
#      fixed record set to the pinned digest (DUMP: the suite's
#      qel_record_dump);
#   5. the packaged qel-trace, started through its link in /usr/bin, prints
#      the package's version, and traces with the packaged library, which it
#      finds through its private link; its --check passes that library and
#      calls it the release's file (release.sha256 holds the SHA-256 of the
#      stripped file as packaged); the manual page's SEE ALSO names the
#      packaged description of the output files.
# The scratch root is removed, pass or fail.
# Before 5, python3-qel-scatter is checked: its files, and its module with
# the packaged library and qel-trace.
#   check-debs.sh DIR DUMP
set -eu
[ $# -eq 2 ] || { echo "usage: $0 DIR DUMP" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(cd "$1" && pwd)
dump=$2
version=$(dpkg-parsechangelog -l "$src/packaging/linux/debian/changelog" -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
scratch=$dir/check
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/root"
root=$scratch/root
fail() { echo "check-debs: $*" >&2; exit 1; }

# 1. lintian.  Its informational tags are shown too; a warning or an error
#    fails the test.
echo "lintian:"
lintian --fail-on error,warning --display-info --pedantic "$dir/qel-scatter_${version}_$arch.changes" \
  || fail "lintian found errors or warnings (above)"
echo "lintian: no error, no warning"

# 2. The contents: every file and link of each package ("path" or
#    "path -> target"), directories aside.
expect() {
  case $1 in
  libqel-scatter1) cat <<LIST ;;
usr/lib/$ma/libqel_scatter.so.1 -> libqel_scatter.so.$version
usr/lib/$ma/libqel_scatter.so.$version
usr/share/doc/libqel-scatter1/changelog.gz
usr/share/doc/libqel-scatter1/copyright
LIST
  libqel-scatter-dev) cat <<LIST ;;
usr/include/qel_scatter.h
usr/lib/$ma/cmake/qel_scatter/qel_scatterConfig.cmake
usr/lib/$ma/cmake/qel_scatter/qel_scatterConfigVersion.cmake
usr/lib/$ma/cmake/qel_scatter/qel_scatterTargets-none.cmake
usr/lib/$ma/cmake/qel_scatter/qel_scatterTargets.cmake
usr/lib/$ma/libqel_scatter.so -> libqel_scatter.so.1
usr/lib/$ma/pkgconfig/qel_scatter.pc
usr/share/doc/libqel-scatter-dev/changelog.gz
usr/share/doc/libqel-scatter-dev/copyright
LIST
  qel-trace) cat <<LIST ;;
usr/bin/qel-trace -> ../lib/$ma/qel-scatter/qel-trace
usr/lib/$ma/qel-scatter/libqel_scatter.so -> ../libqel_scatter.so.1
usr/lib/$ma/qel-scatter/qel-trace
usr/lib/$ma/qel-scatter/release.sha256
usr/share/doc/qel-trace/changelog.gz
usr/share/doc/qel-trace/copyright
usr/share/doc/qel-trace/qel-trace-output.md
usr/share/man/man1/qel-trace.1.gz
LIST
  esac
}
for package in libqel-scatter1 libqel-scatter-dev qel-trace; do
  deb=$dir/${package}_${version}_$arch.deb
  [ -f "$deb" ] || fail "$deb was not built"
  dpkg-deb --contents "$deb" | sed -E -n '/^d/!s|^([^ ]+ +){5}\./||p' | sort > "$scratch/$package.has"
  expect "$package" | sort > "$scratch/$package.expected"
  if ! cmp -s "$scratch/$package.expected" "$scratch/$package.has"; then
    diff -u "$scratch/$package.expected" "$scratch/$package.has" >&2 || true
    fail "$package holds other files than expected (- expected, + packaged)"
  fi
  printf '%s %s bytes: %s files as expected\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
    "$(wc -l < "$scratch/$package.has")"
  dpkg-deb --extract "$deb" "$root"
done

# The npm packages inside report.html, as the tool's build lists them
# (tools/qel-trace/output/report/licences.mjs: "NAME VERSION, licence SPDX"), each
# with a paragraph "Files: web/node_modules/NAME/*" and that licence in the
# packaged copyright file.
copyright=$root/usr/share/doc/qel-trace/copyright
node "$src/tools/qel-trace/output/report/licences.mjs" "$src/web/node_modules" echarts "$scratch/licences.txt" \
  || fail "cannot list the npm packages inside report.html"
bundled=$(sed -n -E 's/^([^ ]+) [^ ]+, licence ([^ ]+)$/\1 \2/p' "$scratch/licences.txt")
[ -n "$bundled" ] || fail "no npm package found in the list of report.html's ($scratch/licences.txt)"
echo "$bundled" | while read -r name licence; do
  declared=$(awk -v files="Files: web/node_modules/$name/*" \
    '$0 == files { found = 1; next } found && /^License: / { print $2; exit } /^$/ { found = 0 }' "$copyright")
  [ -n "$declared" ] || fail "the copyright file has no paragraph for $name, which report.html carries"
  [ "$(echo "$declared" | tr A-Z a-z)" = "$(echo "$licence" | tr A-Z a-z)" ] \
    || fail "the copyright file gives $name the licence $declared, its package declares $licence"
done
echo "copyright: names the npm packages inside report.html:" $(echo "$bundled" | cut -d' ' -f1)

# 3. The consumers, built against the scratch root alone.
libdir=$root/usr/lib/$ma
PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=$root \
  cmake -S "$src/tests/install/consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF > "$scratch/configure.log" \
  || { cat "$scratch/configure.log" >&2; fail "the consumer does not configure against the packages"; }
found=$(sed -n 's/^qel_scatter_DIR:PATH=//p' "$scratch/consumer/CMakeCache.txt")
[ "$found" = "$libdir/cmake/qel_scatter" ] || fail "find_package(qel_scatter) found $found, not the package's"
cmake --build "$scratch/consumer" > "$scratch/build.log" \
  || { cat "$scratch/build.log" >&2; fail "the consumer does not build against the packages"; }
from_cmake=$(LD_LIBRARY_PATH=$libdir "$scratch/consumer/consumer_cmake") || fail "consumer_cmake failed"
from_pkgconfig=$(LD_LIBRARY_PATH=$libdir "$scratch/consumer/consumer_pkgconfig") || fail "consumer_pkgconfig failed"
case $from_cmake in
  "label=Orientation of QEL done=1.0 flag="[01]".0 axis=0.338"*) ;;
  *) fail "unexpected output of the consumer: $from_cmake" ;;
esac
[ "$from_cmake" = "$from_pkgconfig" ] || fail "the two consumers differ:
$from_cmake
$from_pkgconfig"
echo "consumers (CMake package, pkg-config): $from_cmake"
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH= pkg-config --cflags --libs qel_scatter) \
  || fail "pkg-config --cflags --libs qel_scatter failed"
[ "$(echo $flags)" = "-lqel_scatter" ] || fail "pkg-config --cflags --libs qel_scatter prints '$flags', not -lqel_scatter"
echo "pkg-config --cflags --libs qel_scatter: $flags"

# 4. The packaged library's bits.
cmake -DDUMP="$dump" -DLIBRARY="$libdir/libqel_scatter.so.1" -DOUTPUT="$scratch/records.txt" \
      -DEXPECTED="$src/records/golden_records.sha256" -P "$src/tests/check_golden.cmake" \
  || fail "the packaged library scatters the record set to other bits"

# The Python package: exactly its files; its module, imported from the
#    scratch root, links the packaged library (found as libqel_scatter.so.1,
#    here through LD_LIBRARY_PATH), says the package's version, scatters to
#    the bits of that library called through ctypes, has the packaged
#    qel-trace (found beside the library) pass it, and traces a scene.
python=python3-qel-scatter
deb=$dir/${python}_${version}_$arch.deb
[ -f "$deb" ] || fail "$deb was not built"
site=usr/lib/python3/dist-packages/qel_scatter
suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
dpkg-deb --contents "$deb" | sed -E -n '/^d/!s|^([^ ]+ +){5}\./||p' | sort > "$scratch/$python.has"
sort > "$scratch/$python.expected" <<LIST
$site/__init__.py
$site/_arrays.py
$site/_check.py
$site/_core$suffix
$site/_summary.py
$site/_trace.py
$site/_version.py
$site/plots.py
usr/share/doc/$python/changelog.gz
usr/share/doc/$python/copyright
usr/share/doc/$python/python-example.ipynb
usr/share/doc/$python/python.md
LIST
if ! cmp -s "$scratch/$python.expected" "$scratch/$python.has"; then
  diff -u "$scratch/$python.expected" "$scratch/$python.has" >&2 || true
  fail "$python holds other files than expected (- expected, + packaged)"
fi
printf '%s %s bytes: %s files as expected\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
  "$(wc -l < "$scratch/$python.has")"
dpkg-deb --extract "$deb" "$root"
PYTHONPATH=$root/usr/lib/python3/dist-packages LD_LIBRARY_PATH=$libdir PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 - "$libdir/libqel_scatter.so.1" "$version" <<'PY' || fail "the packaged Python module failed (above)"
import ctypes, os, sys
import numpy as np
import qel_scatter
library, version = sys.argv[1], sys.argv[2]
assert qel_scatter.__file__.startswith(os.environ["PYTHONPATH"]), qel_scatter.__file__
assert qel_scatter.library().path == os.path.realpath(library), qel_scatter.library().path
assert qel_scatter.__version__ == version, qel_scatter.__version__
rng = np.random.default_rng(3)
d, n, seeds = rng.normal(size=(500, 3)), rng.normal(size=(500, 3)), rng.integers(0, 2**32, 500)
got = qel_scatter.scatter(d, n, seeds=seeds, orientation=30.0, threads=3)
c = ctypes.CDLL(library)
for i in range(500):
    r = (ctypes.c_double * 52)()
    r[4:10] = list(d[i]) + list(n[i])
    r[13], r[14], r[15], r[16], r[51] = 1.5, 1.0, 1.0, float(seeds[i]), 30.0
    c.UserScatterDefinition(r)
    assert list(got.directions[i]) + list(got.axes[i]) == r[4:10] and got.transmitted[i] == (r[15] == 1.0), i
# qel-trace, found beside the library as the qel-trace package installs it,
# judges the packaged library; trace() runs the scene in process.
verdict = qel_scatter.check(threads=2)
assert verdict.passed and verdict.summary["library"]["path"] == os.path.realpath(library), verdict
assert qel_scatter.trace(theta=10, rays=100, threads=1).angles["rays"].tolist() == [100]
print(f"packaged qel_scatter {qel_scatter.__version__}: 500 records, the bits of {library} through ctypes;")
print(f"  check() by {qel_scatter._check.find_qel_trace()}: {verdict.line}")
PY

# 5. The packaged qel-trace.
said=$("$root/usr/bin/qel-trace" --version) || fail "the packaged qel-trace --version failed"
[ "$said" = "qel-trace $version" ] || fail "the packaged qel-trace says '$said', the package is $version"
echo "packaged qel-trace --version: $said"
"$root/usr/bin/qel-trace" --theta 10 --rays 200 --threads 1 --quiet --format none --out "$scratch/trace" \
  > "$scratch/trace.log" || { cat "$scratch/trace.log" >&2; fail "the packaged qel-trace failed to trace"; }
library_sha=$(sha256sum "$libdir/libqel_scatter.so.$version" | cut -d' ' -f1)
grep -q "\"sha256\": \"$library_sha\"" "$scratch/trace/summary.json" \
  || fail "the packaged qel-trace did not trace with the packaged library (summary.json: $scratch/trace/summary.json)"
echo "packaged qel-trace traced with the packaged library (sha256 $library_sha)"
[ "$(cat "$libdir/qel-scatter/release.sha256")" = "$library_sha  libqel_scatter.so.$version" ] \
  || fail "release.sha256 does not give the packaged library's SHA-256 $library_sha: $(cat "$libdir/qel-scatter/release.sha256")"
"$root/usr/bin/qel-trace" --check --threads 2 --out "$scratch/check" > "$scratch/check.log" \
  || { cat "$scratch/check.log" >&2; fail "the packaged qel-trace --check fails the packaged library"; }
file_check=$(node -e '
  const check = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).check;
  const file = check.checks.find((c) => c.id === "file");
  console.log(check.verdict, file.data.same_file, file.data.sha256, file.result);' "$scratch/check/summary.json") \
  || fail "cannot read the file check of the packaged qel-trace --check ($scratch/check/summary.json)"
case $file_check in
  "PASS true $library_sha "*) ;;
  *) cat "$scratch/check.log" >&2; fail "the packaged qel-trace --check does not call the packaged library the release's file: $file_check" ;;
esac
echo "packaged qel-trace --check: $(tail -n 1 "$scratch/check.log"); library file: ${file_check#* * * }"
doc=$(zcat "$root/usr/share/man/man1/qel-trace.1.gz" | sed -n '/^\.SH "SEE ALSO"/{n;s/^\.I //;s/\\-/-/g;p;}')
[ -n "$doc" ] || fail "qel-trace's manual page has no SEE ALSO naming a file"
[ -f "$root$doc" ] || fail "qel-trace's manual page names $doc in SEE ALSO, which the packages do not hold"
echo "manual page, SEE ALSO: $doc (packaged)"
echo "check-debs: all checks passed"
