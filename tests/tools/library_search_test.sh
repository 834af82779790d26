#!/usr/bin/env bash
# brcam and the module it loads look for their libraries only in absolute folders: run from a
# folder of someone else's, they never try a library file in it.
# The run path of every file named after them has no empty entry (which the loader reads as the
# working folder) for a library that a host has not loaded already.
# Usage: library_search_test.sh BRCAM WORK_DIR [LIBRARY...]
set -euo pipefail
brcam=$1
work=$2
shift 2
for file in "$brcam" "$@"; do
    runpath=$(readelf -d "$file" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
    case ":$runpath:" in
        ::) ;;
        *::*) echo "library_search_test: $file has an empty entry in its run path \"$runpath\""
              exit 1 ;;
    esac
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"
log=$(env -i PATH=/usr/bin:/bin LD_DEBUG=libs "$brcam" info 2>&1 >/dev/null)
grep -q "calling init: .*libdal_BrenloCamera" <<<"$log" || {
    echo "library_search_test: the module was not loaded:"; echo "$log" | tail -n 20; exit 1; }
relative=$(grep "trying file=" <<<"$log" | grep -v "trying file=/" || true)
if [ -n "$relative" ]; then
    echo "library_search_test: $brcam looked for libraries in the working folder:"
    echo "$relative" | head -n 10
    exit 1
fi
echo "library_search_test: $brcam loads nothing from its working folder"
cd / && rm -rf "$work"
