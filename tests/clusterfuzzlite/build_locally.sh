#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as ClusterFuzzLite's compile step would, without docker: WORK and
# OUT in the build tree. Every fuzz target of fuzz/ must come out as $OUT/NAME with its seed corpus
# $OUT/NAME_seed_corpus.zip, and run over its seeds.
set -euo pipefail
src=$1
work=$2
if ! command -v zip >/dev/null; then
  echo "zip not found: install Debian's zip (scripts/setup does); skipped"
  exit 77
fi
export WORK=$work OUT=$work/out SANITIZER=address
rm -rf "$OUT"
"$src/.clusterfuzzlite/build.sh"
n=0
for f in "$src"/fuzz/*_fuzz.cpp; do
  name=$(basename "$f" _fuzz.cpp)
  [ -x "$OUT/$name" ] || { echo "missing fuzz target $OUT/$name" >&2; exit 1; }
  [ -s "$OUT/${name}_seed_corpus.zip" ] || { echo "missing seed corpus of $name" >&2; exit 1; }
  seeds=$(unzip -Z1 "$OUT/${name}_seed_corpus.zip" | wc -l)
  [ "$seeds" -eq "$(ls "$src/fuzz/corpus/$name" | wc -l)" ] || { echo "$name: $seeds seeds in the zip" >&2; exit 1; }
  ASAN_OPTIONS=symbolize=0 UBSAN_OPTIONS=symbolize=0 "$OUT/$name" -runs=0 "$src/fuzz/corpus/$name" >"$work/$name.log" 2>&1 ||
    { echo "$name failed on its seeds (see $work/$name.log)" >&2; exit 1; }
  n=$((n + 1))
done
echo "clusterfuzzlite: $n fuzz targets built by build.sh and run over their seeds"
