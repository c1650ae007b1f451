#!/bin/sh
# qel-trace --check interrupted: SIGINT once the check has started (its first
# line is out) gives exit status 130, SIGTERM 143, and nothing written.
#   check_interrupt.sh "EMULATOR" QEL_TRACE LIBRARY WORK_DIR   (EMULATOR may be empty)
set -u
emulator=$1 trace=$2 library=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
failed=0
# Under wine only SIGINT: wine hands it to the console's control handler as
# Windows hands it Ctrl-C; SIGTERM has no Windows counterpart there.
signals="INT TERM"
[ -n "$emulator" ] && signals=INT
for signal in $signals; do
  expected=130
  [ "$signal" = TERM ] && expected=143
  # shellcheck disable=SC2086 # the emulator may be empty
  $emulator "$trace" --check --library "$library" --threads 1 --quiet --out "$work/out-$signal" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    grep -q '^qel-trace --check' "$work/log" 2>/dev/null && break
    sleep 0.1
  done
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  if [ "$status" -ne "$expected" ] || ! grep -q "interrupted by SIG$signal" "$work/log" ||
     [ -e "$work/out-$signal/summary.json" ]; then
    echo "FAIL: SIG$signal: exit status $status (expected $expected), summary.json $( [ -e "$work/out-$signal/summary.json" ] && echo written || echo 'not written')"
    cat "$work/log"
    failed=1
  else
    echo "ok: SIG$signal stopped the check, exit status $status, nothing written"
  fi
done
exit $failed
