#!/usr/bin/env bash
# The installed tree and the package, as a compiler writer gets them:
#   check_install.sh BUILD-DIR WINE-RUN VERSION CLIENT-SOURCE
# installs the build into a fresh prefix, checks the layout, builds a C
# client with the installed header and import library alone (no source
# tree, no build tree) and runs it under Wine beside the installed DLL;
# then makes the ZIP package and checks it holds the same files.
set -euo pipefail
build=$1 wine_run=$2 version=$3 client=$4
exec </dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/vetaid.dll bin/zevlib.dll bin/vetaid-cobol.exe bin/vetaid-replay.exe include/vetaid.h \
         lib/vetaid.lib share/doc/vetaid/README.md; do
  [ -f "$work/prefix/$f" ] || fail "installed tree lacks $f"
done

# Strict C99, from the installed tree only.
mkdir "$work/client"
cp "$client" "$work/client/client.c"
i686-w64-mingw32-gcc -std=c99 -pedantic-errors -Wall -Wextra -static \
  -I"$work/prefix/include" "$work/client/client.c" "$work/prefix/lib/vetaid.lib" -loleaut32 -lversion \
  -o "$work/prefix/bin/client.exe" || fail "the client does not build against the installed tree"
if [ -f "$work/prefix/bin/client.exe" ]; then
  out=$(cd "$work/prefix/bin" && "$wine_run" ./client.exe "$version" 2>&1) || fail "client: $out"
  echo "$out" | tr -d '\r'
fi

version_out=$(cd "$work/prefix/bin" && "$wine_run" ./vetaid-replay.exe --version 2>&1 | tr -d '\r')
[ "$version_out" = "vetaid-replay $version" ] || fail "vetaid-replay --version says '$version_out'"

# The package holds the installed tree under vetaid-VERSION-win32/.
rm -f "$work/prefix/bin/client.exe"
(cd "$build" && cpack -G ZIP -B "$work/package" >/dev/null)
zip=$work/package/vetaid-$version-win32.zip
if [ -f "$zip" ]; then
  (cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
  cmake -E tar tf "$zip" | sed -n "s|^vetaid-$version-win32/||p" | grep -v '/$' | sort >"$work/packaged"
  diff "$work/installed" "$work/packaged" || fail "the package differs from the installed tree"
else
  fail "no package $zip"
fi
[ $status = 0 ] && echo "installed tree, client and package as expected"
exit $status
