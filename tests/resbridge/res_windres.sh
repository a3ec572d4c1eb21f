#!/usr/bin/env bash
# Reads the .res that res_e2e_test wrote with the toolchain's resource
# compiler, both ways (to a resource script, which is compiled again, and
# straight to an object), links the resource probe with each object, and runs
# both programs under Wine: each must report what res_probe.expected says.
#   res_windres.sh WINDRES CXX PROBE_OBJECT E2E_DIR EXPECTED WINE_RUN
set -euo pipefail
windres=$1 cxx=$2 probe_obj=$3 dir=$4 expected=$5 wine_run=$6
cd "$dir"
[ -s app.res ] || { echo "no app.res in $dir" >&2; exit 1; }
rm -f app.rc app.o app_rc.o probe.exe probe_rc.exe

"$windres" -J res -O rc -i app.res -o app.rc
"$windres" -J rc -O coff -i app.rc -o app_rc.o
"$windres" -J res -O coff -i app.res -o app.o

# The script must carry what the compiler asked for, in the resource
# compiler's own words.
for want in 'FILEVERSION 1, 2, 3, 4' 'PRODUCTVERSION 5, 6, 7, 0' 'BLOCK "040904E4"' \
            'VALUE "CompanyName", L"Caf\351 Vetaid Ltd"' 'VALUE "Translation", 0x409, 1252' \
            '1 14 /* RT_GROUP_ICON */' '3 3 /* RT_ICON */' '1 24 /* RT_MANIFEST */'; do
  grep -qF -- "$want" app.rc || { echo "app.rc lacks: $want" >&2; exit 1; }
done

status=0
for obj in app.o app_rc.o; do
  exe=probe_${obj%.o}.exe
  "$cxx" -static -o "$exe" "$probe_obj" "$obj" -lversion -lgdi32 -luser32
  if ! "$wine_run" "$exe" app.manifest | tr -d '\r' > "$exe.out"; then
    echo "$exe failed:" >&2
    status=1
  fi
  if ! diff -u "$expected" "$exe.out"; then
    echo "$exe (linked with $obj) reports other resources than expected" >&2
    status=1
  fi
done
exit $status
