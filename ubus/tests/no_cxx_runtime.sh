#!/bin/sh
# Fails when one of the given programs or libraries needs the C++ runtime library (or the
# unwinder it brings) at run time.
# Usage: no_cxx_runtime.sh READELF FILE...
readelf=$1
shift
status=0
for f in "$@"; do
    needed=$("$readelf" -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || exit 1
    for lib in $needed; do
        case $lib in
        libstdc++* | libgcc_s*)
            echo "$f needs $lib"
            status=1
            ;;
        esac
    done
done
[ $status -eq 0 ] && echo "none of $# files needs the C++ runtime library"
exit $status
