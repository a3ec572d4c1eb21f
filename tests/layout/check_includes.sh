#!/usr/bin/env bash
# The library's internal headers (perform/, trace/, netbridge/, resbridge/,
# tools/) are for the library itself and for the tests, benchmarks and fuzz
# targets of that one module. Everything else reaches the library through
# exports/vetaid.h. Prints each include that breaks the rule and fails.
set -euo pipefail
root=$1
cd "$root"

# Folder (prefix match) -> the internal modules its files may include.
allowed() {
  case $1 in
    tests/perform/*|tests/perform-graph/*|bench/perform-analysis/*|bench/perform-graph/*|fuzz/analysis/*) echo "perform" ;;
    tests/trace/*|bench/trace/*) echo "trace" ;;
    # the bridge's own tests read the trace channel it reports through
    tests/netbridge/*|tests/netbridge-exports/*|bench/netbridge/*|bench/netbridge-marshal/*) echo "netbridge trace" ;;
    tests/resbridge/*) echo "resbridge" ;;
    tests/tools/*|bench/tools/*|fuzz/pe_exports/*) echo "tools" ;;
    # the COM interfaces that a component serves and the library calls
    components/typeinfo-test/*|components/shared/*|tests/fakes/*) echo "netbridge/typeinfo_helper.h" ;;
    components/reswriter/*) echo "resbridge/resource_writer.h" ;;
    *) echo "" ;;
  esac
}

bad=0
while IFS= read -r file; do
  ok=$(allowed "$file")
  while IFS= read -r header; do
    module=${header%%/*}
    permitted=0
    for a in $ok; do
      if [ "$a" = "$module" ] || [ "$a" = "$header" ]; then permitted=1; fi
    done
    if [ $permitted = 0 ]; then
      echo "$file includes the library-internal header $header"
      bad=1
    fi
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"((perform|trace|netbridge|resbridge|tools)\/[^"]+)".*/\1/p' "$file")
done < <(find cli tests bench fuzz components -type f \( -name "*.c" -o -name "*.cpp" -o -name "*.h" \) | sort)

if [ $bad != 0 ]; then
  echo "clients include exports/vetaid.h (and their own headers) only" >&2
  exit 1
fi
echo "no client includes a library-internal header"

# vetaid-cobol is a pipeline, front -> facts -> out -> app, with lsp beside
# out: a stage includes only the stages before it (and cli/calls, which it
# shares with vetaid-replay). Nothing includes the replay tool's own folder.
stage_forbids() {
  case $1 in
    cli/cobol/front/*) echo "facts out lsp app" ;;
    cli/cobol/facts/*) echo "out lsp app" ;;
    cli/cobol/out/*) echo "lsp app" ;;
    cli/cobol/lsp/*) echo "out app" ;;
    *) echo "" ;;
  esac
}
while IFS= read -r file; do
  forbidden=$(stage_forbids "$file")
  while IFS= read -r header; do
    case $header in
      cli/replay/*) echo "$file includes $header, the replay tool's own"; bad=1 ;;
      cli/cobol/*)
        stage=${header#cli/cobol/}; stage=${stage%%/*}
        for f in $forbidden; do
          if [ "$f" = "$stage" ]; then echo "$file includes $header, a later stage"; bad=1; fi
        done ;;
    esac
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"(cli\/[^"]+)".*/\1/p' "$file")
done < <(find cli tests bench fuzz -type f \( -name "*.cpp" -o -name "*.h" \) -not -path "cli/replay/*" | sort)
if [ $bad != 0 ]; then
  echo "each stage of vetaid-cobol includes only the stages before it" >&2
  exit 1
fi
echo "vetaid-cobol's stages include only earlier stages"
