#!/bin/sh
# Writes qel-trace's manual page from the tool's own --help and --version with
# help2man, so that the page and --help cannot drift apart, plus the prose of
# qel-trace.h2m (description, files, examples).
#   gen-manpage.sh HELP2MAN TOOL INCLUDE OUT
# The page is built once and read on other machines, so two defaults that
# --help prints for this machine are left out: the thread count (all cores;
# the option's text says so) and the library's path in the build tree (the
# FILES section names the installed one).  CLI11 writes "-h,--help": the long
# name after the comma is set in bold too.  Paragraphs of the help's footer
# that open with a heading ("Direction convention:", "Exit status: ...") or
# with "Writes into" become sections of the page.
set -eu
[ $# -eq 4 ] || { echo "usage: $0 HELP2MAN TOOL INCLUDE OUT" >&2; exit 2; }
help2man=$1 tool=$2 include=$3 out=$4
tmp=$out.tmp
trap 'rm -f "$tmp"' EXIT
LC_ALL=C.UTF-8 "$help2man" --no-info --section=1 \
  --name="trace rays through a scatter library as a host does" \
  --include="$include" --output="$tmp" "$tool"
sed -E \
  -e 's/^(\\fB\\-j\\fR,\\-\\-threads N)=[0-9]+$/\1/' \
  -e 's/^(\\fB\\-\\-library\\fR PATH)=.*$/\1/' \
  -e 's/^(\\fB\\-[A-Za-z0-9]\\fR),(\\-\\-[A-Za-z0-9][A-Za-z0-9\\-]*)/\1, \\fB\2\\fR/' \
  "$tmp" | awk '
    # A footer paragraph (.PP) whose first line is "Heading:" or
    # "Exit status: text" becomes a section of that name; the one that
    # tells what the tool writes becomes OUTPUT FILES.
    pending { pending = 0
              if ($0 ~ /^[A-Z][a-z]+( [a-z]+)*:$/) { sub(/:$/, ""); print ".SH \"" toupper($0) "\""; next }
              if ($0 ~ /^Exit status: /) { sub(/^Exit status: /, ""); print ".SH \"EXIT STATUS\""; print; next }
              if ($0 ~ /^Writes into /) { print ".SH \"OUTPUT FILES\""; print; next }
              print ".PP" }
    /^\.PP$/ { pending = 1; next }
    { print }
    END { if (pending) print ".PP" }' > "$out.new"
mv "$out.new" "$out"
