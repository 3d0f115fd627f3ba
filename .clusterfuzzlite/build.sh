#!/usr/bin/env bash
# Builds the libFuzzer targets of cmake/fuzz_targets.cmake for ClusterFuzzLite: each program goes to
# $OUT under its target's name (fuzz_device_path becomes $OUT/device_path), with its seed corpus
# beside it as $OUT/NAME_seed_corpus.zip. The targets carry their own sanitizers (address and
# undefined behaviour, as the suite runs them), so ClusterFuzzLite's sanitizer flags are not added
# again. Runs without docker as well: SRC, WORK and OUT default to the checkout, build/cflite and
# build/cflite/out.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
src=${SRC:+$SRC/drivers}
[ -n "$src" ] && [ -d "$src" ] || src=$here
work=${WORK:-$here/build/cflite}
out=${OUT:-$work/out}
case "${SANITIZER:-address}" in
  address | undefined) ;;
  *) echo "build.sh: the fuzz targets are built with AddressSanitizer and UBSan only, not ${SANITIZER}" >&2
     exit 1 ;;
esac
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
build=$work/build
# Only the compilers are taken from the environment: the targets' own flags come from the tree.
env -u CFLAGS -u CXXFLAGS -u LDFLAGS cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
targets=()
for f in "$src"/fuzz/*_fuzz.cpp; do
  name=$(basename "$f" _fuzz.cpp)
  targets+=("fuzz_$name")
done
env -u CFLAGS -u CXXFLAGS -u LDFLAGS cmake --build "$build" -j "$jobs" --target "${targets[@]}"
mkdir -p "$out"
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  cp "$build/$t" "$out/$name"
  rm -f "$out/${name}_seed_corpus.zip"
  (cd "$src/fuzz/corpus/$name" && zip -q -r "$out/${name}_seed_corpus.zip" .)
done
echo "build.sh: ${#targets[@]} fuzz targets in $out"
