#!/bin/sh
# qel-trace --check at the machine's limits, with the release library: the
# tool's own failures are exit status 2 and a message about the machine, never
# a FAIL of the library; just above what the tool needs, and with --threads at
# its maximum and the shortest call timeout, the release passes.
#   check_limits.sh QEL_TRACE LIBRARY WORK_DIR
set -u
trace=$1 library=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
failed=0
run() {  # run NAME EXPECTED_STATUS EXPECTED_TEXT ULIMIT_V ARGS...
  name=$1 expected=$2 text=$3 limit=$4
  shift 4
  (ulimit -v "$limit" && exec "$trace" --check --library "$library" --quiet --out "$work/out-$name" "$@") \
    >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  if [ "$status" -ne "$expected" ] || ! grep -q "$text" "$work/$name.out" "$work/$name.err"; then
    echo "FAIL: $name: exit status $status (expected $expected), no '$text' in:"
    cat "$work/$name.out" "$work/$name.err"
    failed=1
  fi
}
# 4096 worker threads cannot start in 800 MB (each needs a stack, and the
# memory shared with the worker grows with them): the tool's limit, said as such.
run few-megabytes 2 "this is qel-trace's limit, not the library's fault: try fewer threads (--threads, now 4096)" \
  800000 --threads 4096
# Far too little for the tool itself.
run no-megabytes 2 "this is qel-trace's limit, not the library's fault" 150000 --threads 2
# Enough for two threads (about 250 MB are needed): PASS.
run enough 0 "^PASS: " 1000000 --threads 2
# The most threads, and a call timeout that the tool's own start-up of them
# would exceed: the timeout counts the library's loading and calls only.  The
# timeout is wall time: on a machine of few cores a call of one of 4096 busy
# threads can wait its turn for longer than 0.1 s (2048 threads a core take
# seconds to go round), so there it is longer, as a user there would set it.
cores=$(nproc)
timeout=0.1
if [ "$cores" -lt 8 ]; then timeout=$((4096 / (cores * 64))); fi
run most-threads 0 "^PASS: " unlimited --threads 4096 --call-timeout "$timeout"
exit $failed
