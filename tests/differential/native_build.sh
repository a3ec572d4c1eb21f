#!/usr/bin/env bash
# The native side of the differential runs:
#   native_build.sh SOURCE-DIR BUILD-DIR [PRESET]
# builds vetaid-replay-native, vetaid-replay-files, vetaid-diffgen,
# vetaid-cobol-scripts, vetaid-cobol, vetaid-cobol-files and vetaid-cobolgen
# as 32-bit Linux programs with AddressSanitizer and UBSan. With PRESET (linux32-asan) BUILD-DIR is that
# preset's build, configured from the preset when it is not yet: the Windows
# suite then shares the native suite's build instead of making a second one.
# Without it, BUILD-DIR gets a RelWithDebInfo configure of its own with the
# preset's sanitizer flags. Incremental: a second run only rebuilds what
# changed.
set -euo pipefail
src=$1 build=$2 preset=${3:-}
exec </dev/null
flags="-m32 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Not from the Windows build's environment: a plain host configure.
  if [ -n "$preset" ]; then
    (cd "$src" && env -u CC -u CXX cmake --preset "$preset" -B "$build") >"$build.configure.log" 2>&1
  else
    env -u CC -u CXX cmake -S "$src" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DVETAID_NATIVE=ON -DVETAID_TESTS=ON -DVETAID_BENCH=ON \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-m32 -fsanitize=address,undefined" >"$build.configure.log" 2>&1
  fi || { cat "$build.configure.log"; rm -f "$build/CMakeCache.txt"; exit 1; }
fi
cmake --build "$build" --target vetaid-replay-native vetaid-replay-files vetaid-diffgen vetaid-cobol-scripts vetaid-cobol \
  vetaid-cobol-files vetaid-cobolgen
