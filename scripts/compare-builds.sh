#!/usr/bin/env bash
# Scatters the same fixed record set with several builds of the library and
# fails unless every build writes the same bits in every result slot, NaNs
# included (the dump, records/record_format.h, writes every slot's raw bits).
#   compare-builds.sh BUILD_DIR...    (each holding libqel_scatter.so and tests/qel_record_dump)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR BUILD_DIR..." >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
first=""
for dir in "$@"; do
  name=$(basename "$dir")
  "$1/tests/qel_record_dump" "$dir/libqel_scatter.so" "$out/$name.txt"
  if [ -z "$first" ]; then
    first=$name
  elif ! cmp -s "$out/$first.txt" "$out/$name.txt"; then
    echo "compare-builds: $name writes other bits than $first:" >&2
    diff <(nl "$out/$first.txt") <(nl "$out/$name.txt") | head -n 10 >&2 || true
    exit 1
  fi
done
echo "compare-builds: $(wc -l < "$out/$first.txt") records, identical bits from: $*"
