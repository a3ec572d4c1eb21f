#!/usr/bin/env bash
# The Debian package as a team installs it: the native release build (the
# linux32 preset, statically linked), `cpack -G DEB`, then the package
# unpacked into a scratch root with dpkg -x, where the installed
# vetaid-cobol must run and its manual page must format.
#   deb_test.sh [REPO]        (default: the checkout this script is in)
set -u
repo=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
exec </dev/null
work=$(mktemp -d)
chmod 755 "$work"  # the fault cases run the program as nobody too
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cd "$repo" || exit 1
cmake --preset linux32 >/dev/null && cmake --build --preset linux32 -j "$(nproc)" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAIL: the linux32 build"; exit 1; }
# The VS Code extension goes into the package when the build can make it
# (the npm tools of scripts/bootstrap are there).
if cmake --build build/linux32 --target help 2>/dev/null | grep -q 'vetaid-vscode'; then
  cmake --build build/linux32 --target vetaid-vscode >"$work/vsix.log" 2>&1 ||
    { cat "$work/vsix.log"; echo "FAIL: the .vsix"; exit 1; }
fi
(cd build/linux32 && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
version=$(sed -n 's/^project(vetaid VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/linux32/package/vetaid-cobol_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }

# amd64 and no dependencies: dpkg -i needs no i386 architecture.
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
[ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" >"$work/list"
for f in ./usr/bin/vetaid-cobol ./usr/share/man/man1/vetaid-cobol.1.gz ./usr/share/doc/vetaid-cobol/README.md; do
  grep -q " $f\$" "$work/list" || fail "the package lacks $f"
done

# The VS Code extension goes with the program when the build made it.
if [ -f "build/linux32/vetaid-cobol-${version}.vsix" ]; then
  grep -q " ./usr/share/vetaid/vetaid-cobol-${version}.vsix\$" "$work/list" || fail "the package lacks the .vsix"
fi

dpkg -x "$deb" "$work/root"
prog=$work/root/usr/bin/vetaid-cobol
# No program interpreter: the program loads no shared library at all.
readelf -l "$prog" | grep -q 'program interpreter' && fail "the installed program is linked dynamically"
"$prog" --version >"$work/out" 2>&1 && grep -qx "vetaid-cobol $version" "$work/out" ||
  fail "the installed --version: $(cat "$work/out")"
"$prog" "$repo/cli/cobol/examples/payroll-demo.cbl" >"$work/out" 2>&1
[ $? = 0 ] && grep -q '^PROGRAM PAYROLL-DEMO' "$work/out" || fail "the installed program's report: $(head -3 "$work/out")"
MANWIDTH=80 man -l "$work/root/usr/share/man/man1/vetaid-cobol.1.gz" >"$work/man" 2>"$work/man.err" ||
  fail "man -l: $(cat "$work/man.err")"
grep -q 'vetaid-cobol - the PERFORM-range report and linter for COBOL programs' "$work/man" &&
  grep -q -- '--fail-on' "$work/man" && grep -qi 'exit status' "$work/man" ||
  fail "the manual page: $(head -20 "$work/man")"

# The fault cases against the installed program: the ones that need a
# release build (memory limits, a thousand workers) run only here.
"$repo/tests/cobol/faults_test.sh" "$prog" "$repo/cli/cobol/examples/payroll-demo.cbl" >"$work/faults" 2>&1 ||
  fail "the fault cases: $(grep FAIL "$work/faults" | head -5)"

[ $fails = 0 ] && echo "the Debian package: all checks passed ($(stat -c %s "$deb") bytes)"
[ $fails = 0 ]
