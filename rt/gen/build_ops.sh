#!/bin/sh
# Translates the kit's operation source with rtgen into the operation and
# body-function objects of rt.a and a fresh rt.db, writes and compiles the
# keyword entries, and adds every object to the archive.
#   build_ops.sh RTGEN ROOT WORKDIR SOURCE CC "CFLAGS" PYTHON KENTRIES AR ARCHIVE DB
set -e
# rtgen frees little before it ends, by design: a sanitizer build's leak
# report is no failure of the build.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export ASAN_OPTIONS
rtgen=$1 root=$2 work=$3 src=$4 cc=$5 cflags=$6 python=$7 kentries=$8 ar=$9
shift 9
archive=$1 db=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# A stale record would name an object that no longer exists: rt.db is
# always written anew.
"$rtgen" -s -c -j 3 -H "$cc $cflags" -r "$root" "$src"
"$python" "$kentries" rt.db k_entries.c
$cc $cflags -I "$root../src/h" -c k_entries.c -o k_entries.o
n=$(ls | grep -c '\.o$')
test "$n" -gt 1
"$ar" q "$archive" *.o
cp rt.db "$db.new"
mv "$db.new" "$db"
