#!/usr/bin/env bash
# The native side of the differential runs:
#   native_build.sh SOURCE-DIR BUILD-DIR
# configures (once) and builds vetaid-replay-native, vetaid-diffgen,
# vetaid-cobol-scripts, vetaid-cobol and vetaid-cobolgen as
# 32-bit Linux programs with AddressSanitizer and UBSan, the way the
# linux32-asan preset builds the core. Incremental: a second run only
# rebuilds what changed.
set -euo pipefail
src=$1 build=$2
exec </dev/null
flags="-m32 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Not from the Windows build's environment: a plain host configure.
  env -u CC -u CXX cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DVETAID_NATIVE=ON -DVETAID_TESTS=ON -DVETAID_BENCH=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-m32 -fsanitize=address,undefined" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; rm -f "$build/CMakeCache.txt"; exit 1; }
fi
cmake --build "$build" --target vetaid-replay-native vetaid-diffgen vetaid-cobol-scripts vetaid-cobol vetaid-cobolgen
