#!/bin/sh
# Writes the SHA-256 of each block of 1000 lines of a record dump (the output
# of qel_record_dump, one record a line), one block a line, in the form that
# records/golden_blocks.sha256 holds:
#   scripts/golden-blocks.sh DUMP > records/golden_blocks.sha256
# qel-trace --check hashes the same blocks of the same text, to name the first
# block of records in which a library's results differ from the release's.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DUMP" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
split -l 1000 -a 4 -d "$1" "$work/block."
first=0
for block in "$work"/block.*; do
  digest=$(sha256sum < "$block" | cut -d' ' -f1)
  lines=$(wc -l < "$block")
  echo "$digest  records $first-$((first + lines - 1))"
  first=$((first + lines))
done
