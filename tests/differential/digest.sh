#!/usr/bin/env bash
# Digests of the analysis's results, to show that a change of the core's
# internals leaves every result byte-identical:
#   digest.sh [--scripts DIR] [OUT-FILE]
# builds the native tools (native_build.sh, into build/digest-native), writes
# the call scripts into DIR (default build/digest-scripts) unless DIR already
# holds them: 300 programs of the differential mix (seed 1), the two at the
# 16-bit limits and, when the corpus is there ($VETAID_CORPUS, default
# ../shared/corpus), the scripts of its programs. Keeping DIR between runs
# replays the same scripts even when the COBOL front end changes. Each script
# is replayed with vetaid-replay-native; its graph is dumped whole with
# vetaid-graph-dump. Prints (or writes to OUT-FILE) one line per document,
# "SHA256  KIND NAME EXIT", then the combined digest of those lines.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
exec </dev/null
scripts=$repo/build/digest-scripts
if [ "${1:-}" = --scripts ]; then scripts=$2; shift 2; fi
out=${1:-/dev/stdout}
corpus=${VETAID_CORPUS:-$repo/../shared/corpus}
build=$repo/build/digest-native
"$repo/tests/differential/native_build.sh" "$repo" "$build" >/dev/null
cmake --build "$build" --target vetaid-graph-dump >/dev/null
bin=$build/bin
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
if ! ls "$scripts"/*.script >/dev/null 2>&1; then
  mkdir -p "$scripts"
  "$bin/vetaid-diffgen" "$scripts" 300 1
  "$bin/vetaid-diffgen" --limits "$scripts"
  if [ -f "$corpus/MANIFEST.tsv" ]; then "$bin/vetaid-cobol-scripts" "$corpus" "$scripts" >/dev/null; fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=$work/list
: >"$list"
for script in "$scripts"/*.script; do
  name=$(basename "$script" .script)
  rc=0
  "$bin/vetaid-replay-native" "$script" >"$work/doc" 2>/dev/null || rc=$?
  echo "$(sha256sum <"$work/doc" | cut -d' ' -f1)  replay $name $rc" >>"$list"
  rc=0
  "$bin/vetaid-graph-dump" "$script" >"$work/graph" 2>/dev/null || rc=$?
  echo "$(sha256sum <"$work/graph" | cut -d' ' -f1)  graph $name $rc" >>"$list"
done
{
  cat "$list"
  echo "combined $(sha256sum <"$list" | cut -d' ' -f1) ($(wc -l <"$list") documents)"
} >"$out"
