#!/bin/sh
# qel-trace --check interrupted: SIGINT once the check has started (its first
# line is out) gives exit status 130, SIGTERM 143, and nothing written.  On
# Linux, natively, SIGKILL too (137, which no handler sees), and after each
# signal nothing of the run is left: its worker ended, no System V shared
# memory segment that qel-trace created, nothing in a TMPDIR of its own.  The
# segment is marked for removal as soon as it is created, before the worker
# starts: the kernel removes it once no process maps it, so that even a
# SIGKILL of qel-trace (which ends the worker, tied to its parent's life)
# leaves none.  Only a kill in the instant between its creation and that mark
# would, too short a window to hit from here.
#   check_interrupt.sh "EMULATOR" QEL_TRACE LIBRARY WORK_DIR   (EMULATOR may be empty)
set -u
emulator=$1 trace=$2 library=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
failed=0
# Under wine only SIGINT: wine hands it to the console's control handler as
# Windows hands it Ctrl-C; SIGTERM has no Windows counterpart there.
signals="INT TERM KILL"
[ -n "$emulator" ] && signals=INT
# The shared memory segments that process $1 created, by id, but those there
# before the run (another's, whatever their creator's pid: pids are reused).
segments() { awk -v pid="$1" 'NR > 1 && $5 == pid { print $2 }' /proc/sysvipc/shm | grep -vxF "$before"; }
# Whether process $1 is gone (or a zombie, its memory released).
gone() {
  state=$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ]
}
for signal in $signals; do
  expected=130
  [ "$signal" = TERM ] && expected=143
  [ "$signal" = KILL ] && expected=137
  mkdir -p "$work/tmp-$signal"
  before=$(awk 'NR > 1 { print $2 }' /proc/sysvipc/shm 2>/dev/null)
  # shellcheck disable=SC2086 # the emulator may be empty
  ( { [ -n "$emulator" ] || export TMPDIR="$work/tmp-$signal"; } &&
    exec $emulator "$trace" --check --library "$library" --threads 1 --quiet --out "$work/out-$signal") \
    >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    grep -q '^qel-trace --check' "$work/log" 2>/dev/null && break
    sleep 0.1
  done
  # The worker: qel-trace starts it just after that first line, which on a
  # busy machine may take a moment (up to 10 s).
  workers=""
  if [ -z "$emulator" ]; then
    for _ in $(seq 100); do
      workers=$(cat /proc/"$pid"/task/*/children 2>/dev/null)
      [ -n "$workers" ] && break
      sleep 0.1
    done
  fi
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  problem=""
  add() { problem="${problem:+$problem; }$1"; }
  if [ "$status" -ne "$expected" ]; then
    problem="exit status $status (expected $expected)"
  elif [ "$signal" != KILL ] && ! grep -q "interrupted by SIG$signal" "$work/log"; then
    problem="no 'interrupted by SIG$signal'"
  elif [ -e "$work/out-$signal/summary.json" ]; then
    problem="summary.json written"
  fi
  if [ -z "$emulator" ] && [ -z "$problem" ]; then
    if [ -z "$workers" ]; then
      add "no worker process seen before the signal"
    fi
    # After SIGKILL the worker ends once the kernel tells it that its parent
    # died, a moment later (after the others qel-trace has ended it); the
    # segment goes once the last process that maps it is gone, which the
    # kernel may finish a moment after the processes are reaped.  5 s.
    for _ in $(seq 50); do
      left=""
      for worker in $workers; do gone "$worker" || left="$left $worker"; done
      [ -z "$left" ] && [ -z "$(segments "$pid")" ] && break
      sleep 0.1
    done
    if [ -n "$left" ]; then
      add "worker process$left still running"
      # shellcheck disable=SC2086 # one argument per process
      kill -9 $left
    fi
    left=$(segments "$pid")
    if [ -n "$left" ]; then
      add "shared memory segments that qel-trace created left behind: $left"
      for id in $left; do awk -v id="$id" 'NR > 1 && $2 == id && $3 < 1000 { print $2 }' /proc/sysvipc/shm |
        while read -r unmarked; do ipcrm -m "$unmarked"; done; done
    fi
    if [ -n "$(ls -A "$work/tmp-$signal")" ]; then
      add "files left in TMPDIR: $(ls -A "$work/tmp-$signal")"
    fi
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: SIG$signal: $problem"
    cat "$work/log"
    failed=1
  else
    echo "ok: SIG$signal stopped the check, exit status $status, nothing written or left behind"
  fi
done
exit $failed
