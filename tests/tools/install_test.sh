#!/usr/bin/env bash
# Installs the build into an empty prefix and runs the installed brcam from a fresh folder with a
# clean environment: it must find the installed module, which must find the installed driver.
# Usage: install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/elsewhere"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

brcam="$prefix/bin/brcam"
module=$(find "$prefix" -name 'libdal_BrenloCamera.so')
driver=$(find "$prefix" -name 'libBrCamD.so')
[ -x "$brcam" ] && [ -n "$module" ] && [ -n "$driver" ] || {
    echo "install_test: missing from the install:"; find "$prefix"; exit 1; }

fail() { echo "install_test: $*" >&2; exit 1; }
# No run path may point into the build tree: the installed files are found relative to themselves.
for file in "$brcam" "$module"; do
    runpath=$(readelf -d "$file" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
    case "$runpath" in
        *'$ORIGIN'*) ;;
        *) fail "$file has run path \"$runpath\", not one relative to \$ORIGIN" ;;
    esac
done

cd "$work/elsewhere"
run() { env -i PATH=/usr/bin:/bin "$brcam" "$@"; }
version=$(run --version) || fail "brcam --version failed: $version"
grep -qx "module: $module" <<<"$version" || fail "not the installed module: $version"
run --model mono snap -o snap.pgm >/dev/null || fail "installed brcam cannot snap"
run --model mono live -n 3 -o live.tif >/dev/null || fail "installed brcam cannot run live"
[ -s snap.pgm ] && [ -s live.tif ] || fail "no files written"
# The module loaded the installed driver, not the build's.
loaded=$(env -i PATH=/usr/bin:/bin LD_DEBUG=libs "$brcam" info 2>&1 >/dev/null |
    grep -o "calling init: .*libBrCamD.so" | head -n 1)
[ "$loaded" = "calling init: $driver" ] || fail "driver loaded from elsewhere: $loaded"
# Nor does it look for any library in the folder it runs from.
"$(dirname "$0")/library_search_test.sh" "$brcam" "$work/search" "$module" >/dev/null ||
    fail "the installed brcam looks for libraries in its working folder"
echo "install_test: $brcam works from $work/elsewhere"
rm -rf "$work"
