#!/usr/bin/env bash
# bench/netbridge-marshal/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The conversion benchmark; Windows only, run under Wine.
set -euo pipefail
repo=$1 win=$2
cd "$win/bin"
exec "$repo/scripts/wine-run" ./netbridge_marshal_bench.exe
