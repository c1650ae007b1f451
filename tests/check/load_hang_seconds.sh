#!/bin/sh
# The seconds from the start of a library's loading to the end of the
# qel-trace run that loads it, as a watcher outside the tool sees them: the
# loading starts when the library's file appears in the memory map of the
# worker (qel-trace's child), the run ends when qel-trace exits.  The call
# timeout counts from the loading, so the tool's own start-up (its built-in
# model proving itself, the worker's threads) is left out.  Prints
# "STATUS SECONDS", SECONDS "unseen" when no worker mapped the file; the run's
# stdout and stderr are in WORK/out.txt and WORK/err.txt.
#   load_hang_seconds.sh QEL_TRACE LIBRARY WORK ARGS...   (ARGS: qel-trace's, the library among them)
set -u
trace=$1 library=$2 work=$3
shift 3
file=$(readlink -f "$library")
mkdir -p "$work"
"$trace" "$@" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
now() { date +%s.%N; }
seen=""
# Until the file is mapped or the run has ended (a zombie, not yet waited for).
while [ -z "$seen" ]; do
  state=$(sed 's/.*) //; s/ .*//' "/proc/$pid/stat" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ] && break
  # shellcheck disable=SC2013 # the pids are words on one line
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    if grep -qF "$file" "/proc/$child/maps" 2>/dev/null; then
      seen=$(now)
      break
    fi
  done
  [ -n "$seen" ] || sleep 0.01
done
wait "$pid"
status=$?
ended=$(now)
if [ -z "$seen" ]; then
  echo "$status unseen"
else
  echo "$status $(awk -v a="$seen" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')"
fi
