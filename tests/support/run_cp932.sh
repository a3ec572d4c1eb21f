#!/usr/bin/env bash
# Runs a Windows test program under Wine with ANSI code page 932 (Shift-JIS).
# Wine takes the process's code page from the Unix locale, so a ja_JP.SJIS
# locale is compiled once into BUILD_DIR/cp932-locale and chosen for this one
# process. Runs that start together take turns on a lock: one compiles the
# locale, the others wait and never read it half made.
#   run_cp932.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
build=${1:?usage: run_cp932.sh BUILD_DIR PROGRAM [ARGS...]}
shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/scripts/wine-env"
locales=$build/cp932-locale
if [ ! -f "$locales/.ready" ]; then
  mkdir -p "$build"
  exec 9>"$locales.lock"
  flock 9
  if [ ! -f "$locales/.ready" ]; then
    # A run stopped while compiling leaves no marker; start again from nothing.
    rm -rf "$locales"
    mkdir -p "$locales"
    localedef --no-warnings=ascii -i ja_JP -f SHIFT_JIS "$locales/ja_JP.SJIS" >/dev/null 9>&-
    touch "$locales/.ready"
  fi
  # Released before Wine starts: a wineserver it spawns must not hold it.
  exec 9>&-
fi
export LOCPATH=$locales LC_ALL=ja_JP.SJIS VETAID_EXPECT_ACP=932
exec wine "$@"
