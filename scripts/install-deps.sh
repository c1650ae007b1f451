#!/usr/bin/env bash
# Installs the Debian packages that are missing, through apt-get (directly as
# root, through sudo otherwise).
#   scripts/install-deps.sh [LIST.txt ...] [DIR/control ...] [PACKAGE ...]
# A LIST.txt (packages/*.txt) names one package a line; '#' starts a comment.
# A Debian control file gives its source's Build-Depends (and -Arch, -Indep):
# the first of each set of alternatives, without its version, architecture
# qualifier or build profile (debhelper-compat is debhelper's).
# A package counts as present when dpkg has it installed, or when a command of
# its name is on PATH (nodejs's own npm, for instance, is not Debian's npm).
set -euo pipefail
# A step that fails says so: make runs this script silently.
trap 'echo "install-deps: failed (exit $?) at line $LINENO: $BASH_COMMAND" >&2' ERR

packages=()
for arg in "$@"; do
  if [[ "$arg" == *.txt ]]; then
    while read -r line; do
      line="${line%%#*}"
      for p in $line; do packages+=("$p"); done
    done < "$arg"
  elif [[ "$arg" == */control ]]; then
    for p in $(awk '/^[A-Za-z-]+:/ { on = 0 } /^Build-Depends(-Arch|-Indep)?:/ { on = 1; sub(/^[^:]*:/, "") }
                    on { print }' "$arg" | tr ',' '\n' | sed -E 's/\|.*//; s/[(<\[].*//; s/[[:space:]]//g; s/:(any|native)$//; /^$/d; s/^debhelper-compat$/debhelper/'); do
      packages+=("$p")
    done
  else
    packages+=("$arg")
  fi
done

# The installed packages and the virtual ones they provide (a Build-Depends
# may name one, dh-sequence-python3 for instance), as " name name ... ".
installed=" $(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
  awk -F'|' '$1 ~ /^ii/ { gsub(/\([^)]*\)/, "", $3); gsub(/,/, " ", $3); print $2, $3 }' | tr -s ' \n' '  ') "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] && continue
  command -v "$p" >/dev/null 2>&1 && continue
  missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
