#!/usr/bin/env bash
# Runs a Windows test program under Wine with ANSI code page 932 (Shift-JIS).
# Wine takes the process's code page from the Unix locale, so a ja_JP.SJIS
# locale is compiled once into the build tree and chosen for this process.
#   run_cp932.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
build=$1
shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/scripts/wine-env"
locales=$build/trace-locale
if [ ! -f "$locales/ja_JP.SJIS/LC_CTYPE" ]; then
  mkdir -p "$locales"
  localedef --no-warnings=ascii -i ja_JP -f SHIFT_JIS "$locales/ja_JP.SJIS" >/dev/null
fi
export LOCPATH=$locales LC_ALL=ja_JP.SJIS VETAID_EXPECT_ACP=932
exec wine "$@"
