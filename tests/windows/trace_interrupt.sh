#!/bin/sh
# Ctrl-C for qel-trace.exe under wine: wine hands SIGINT to the console
# control handler, as Windows does for Ctrl-C.  Once the tool has started
# tracing (it says so), SIGINT; then exit status 130, and a summary.json that
# says it was interrupted.
#   trace_interrupt.sh WINE QEL_TRACE_EXE WORK_DIR
set -u
wine=$1 exe=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Far more rays than can be traced in the few seconds the test waits.
"$wine" "$exe" --theta 0:85:1 --rays 100000000 --threads 2 --quiet --format none --out "$work/out" \
  >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  grep -q '^tracing' "$work/log" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
kill -INT "$pid"
wait "$pid"
status=$?
cat "$work/log"
if [ "$status" -ne 130 ]; then
  echo "FAIL: exit status $status after Ctrl-C, expected 130"
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
if ! grep -q '"interrupted": *true' "$work/out/summary.json"; then
  echo "FAIL: summary.json does not say it was interrupted"
  exit 1
fi
grep -q 'interrupted by SIGINT' "$work/log" || { echo "FAIL: no word of the interruption on stderr"; exit 1; }
echo "ok: Ctrl-C stopped the trace, exit status 130, summary.json marked interrupted"
