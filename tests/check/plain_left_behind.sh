#!/bin/sh
# A plain run with a library that leaves its process changed (it writes to
# stderr on its first call): the rays are traced, exit status 0, and the
# change is a warning on stderr and in summary.json, in the same words as the
# check's.
#   plain_left_behind.sh "EMULATOR" QEL_TRACE LIBRARY WORK_DIR   (EMULATOR may be empty)
set -u
emulator=$1 trace=$2 library=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086 # the emulator may be empty
$emulator "$trace" --library "$library" --theta 20 --rays 1000 --format none --quiet --out "$work/out" \
  >"$work/out.txt" 2>"$work/err.txt"
status=$?
expected='warning: the scatter library left its process changed, as it would leave a host.s: wrote 2[56] bytes to stderr: "qel-scatter: debug build'
if [ "$status" -ne 0 ] || ! grep -q "$expected" "$work/err.txt" ||
   ! grep -q 'left its process changed' "$work/out/summary.json" || grep -q 'qel-scatter: debug build$' "$work/err.txt"; then
  echo "FAIL: exit status $status (expected 0), or no warning '$expected' on stderr and in summary.json:"
  cat "$work/err.txt"
  exit 1
fi
