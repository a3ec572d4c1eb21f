#!/usr/bin/env bash
# vetaid.dll exports exactly the names listed in exports/vetaid.def: no more
# (a stray extern "C" function exported by accident) and no fewer.
set -euo pipefail
dll=$1 def=$2
listed=$(awk '/^EXPORTS/{on=1; next} on && $1 !~ /^;/ && NF {print $1}' "$def" | sort)
exported=$(i686-w64-mingw32-objdump -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF; next} on && !NF {on=0}' | sort)
if [ "$listed" != "$exported" ]; then
  diff <(echo "$listed") <(echo "$exported") || true
  echo "exported names differ from $def (< listed only, > exported only)" >&2
  exit 1
fi
echo "$(echo "$listed" | grep -c . || true) names exported, as listed"
