#!/usr/bin/env bash
# Installs the Debian packages that are missing, through apt-get (directly as
# root, through sudo otherwise).
#   scripts/install-deps.sh [LIST.txt ...] [DIR/control ...] [PACKAGE ...]
# A LIST.txt (packages/*.txt) names one package a line; '#' starts a comment.
# A Debian control file gives its source's Build-Depends (and -Arch, -Indep):
# the first of each set of alternatives, without its version (debhelper-compat
# is debhelper's).
# A package counts as present when dpkg has it installed, or when a command of
# its name is on PATH (nodejs's own npm, for instance, is not Debian's npm).
set -euo pipefail

packages=()
for arg in "$@"; do
  if [[ "$arg" == *.txt ]]; then
    while read -r line; do
      line="${line%%#*}"
      for p in $line; do packages+=("$p"); done
    done < "$arg"
  elif [[ "$arg" == */control ]]; then
    for p in $(awk '/^[A-Za-z-]+:/ { on = 0 } /^Build-Depends(-Arch|-Indep)?:/ { on = 1; sub(/^[^:]*:/, "") }
                    on { print }' "$arg" | tr ',' '\n' | sed -E 's/\|.*//; s/[(<\[].*//; s/[[:space:]]//g; /^$/d; s/^debhelper-compat$/debhelper/'); do
      packages+=("$p")
    done
  else
    packages+=("$arg")
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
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
