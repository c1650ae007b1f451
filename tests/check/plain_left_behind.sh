#!/bin/sh
# A plain run with a library that leaves its process changed (it writes to
# stderr on its first call): the rays are traced, exit status 0, and the
# change is a warning on stderr and in summary.json, in the same words as the
# check's.  On Linux, natively, the run itself leaves nothing behind: no
# System V shared memory segment that qel-trace created, no file in a TMPDIR
# of its own or in its working folder, none in --out that summary.json does
# not list.
#   plain_left_behind.sh "EMULATOR" QEL_TRACE LIBRARY WORK_DIR   (EMULATOR may be empty)
set -u
emulator=$1 trace=$2 library=$3 work=$4
rm -rf "$work"
mkdir -p "$work/tmp" "$work/cwd"
trap 'rm -rf "$work"' EXIT
before=$(awk 'NR > 1 { print $2 }' /proc/sysvipc/shm)
# The run in a working folder and a TMPDIR of its own (TMPDIR is wine's own
# under an emulator: left as it is).
# shellcheck disable=SC2086 # the emulator may be empty
(cd "$work/cwd" && { [ -n "$emulator" ] || export TMPDIR="$work/tmp"; } &&
  exec $emulator "$trace" --library "$library" --theta 20 --rays 1000 --format none --quiet --out "$work/out") \
  >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
wait "$pid"
status=$?
expected='warning: the scatter library left its process changed, as it would leave a host.s: wrote 2[56] bytes to stderr: "qel-scatter: debug build'
if [ "$status" -ne 0 ] || ! grep -q "$expected" "$work/err.txt" ||
   ! grep -q 'left its process changed' "$work/out/summary.json" || grep -q 'qel-scatter: debug build$' "$work/err.txt"; then
  echo "FAIL: exit status $status (expected 0), or no warning '$expected' on stderr and in summary.json:"
  cat "$work/err.txt"
  exit 1
fi
[ -n "$emulator" ] && exit 0
failed=0
# A segment marked for removal goes once the last process that maps it is
# gone, which the kernel may finish a moment after the processes are reaped:
# the run's are given 5 s to go.  Those there before the run are another's.
for _ in $(seq 50); do
  segments=$(awk -v pid="$pid" 'NR > 1 && $5 == pid { print $2 }' /proc/sysvipc/shm | grep -vxF "$before")
  [ -z "$segments" ] && break
  sleep 0.1
done
if [ -n "$segments" ]; then
  echo "FAIL: shared memory segments that qel-trace (process $pid) created were left after the run: $segments"
  awk -v pid="$pid" 'NR > 1 && $5 == pid && $3 < 1000 { print $2 }' /proc/sysvipc/shm | grep -vxF "$before" |
    while read -r id; do ipcrm -m "$id"; done
  failed=1
fi
for folder in tmp cwd; do
  if [ -n "$(ls -A "$work/$folder")" ]; then
    echo "FAIL: files left in the run's $folder: $(find "$work/$folder" -mindepth 1 | tr '\n' ' ')"
    failed=1
  fi
done
# The names in summary.json's "files" list, one a line as it is written.
listed=$(sed -n '/^  "files": \[/,/^  \]/p' "$work/out/summary.json" | sed -n 's/^ *"\([^"]*\)",\{0,1\}$/\1/p')
[ -z "$listed" ] && echo "FAIL: no files listed in summary.json" && failed=1
for file in "$work/out"/* "$work/out"/.[!.]*; do
  [ -e "$file" ] || continue
  name=${file##*/}
  if ! printf '%s\n' "$listed" | grep -qxF "$name"; then
    echo "FAIL: $name in --out, not listed in summary.json's files"
    failed=1
  fi
done
exit $failed
