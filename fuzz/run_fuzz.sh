#!/bin/sh
# Builds a fuzz target with clang++ and runs it for SECONDS (default 60).
#   fuzz/run_fuzz.sh TARGET [SECONDS] [BUILD_DIR]
# TARGET is parser (the dfp-solve text side), opt_dfp (the minimiser), batch
# (the batch reader, its window and threads) or global (the global search);
# BUILD_DIR defaults to build-fuzz. Exits non-zero when the build fails or the
# fuzzer finds a crash, a leak, a timeout or a broken contract; the offending
# input is saved in BUILD_DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
target=${1:?usage: run_fuzz.sh parser|opt_dfp|batch|global [SECONDS] [BUILD_DIR]}
seconds=${2:-60}
build=${3:-$here/../build-fuzz}
case "$target" in
  parser) max_len=4096 ;;
  opt_dfp) max_len=512 ;;
  batch) max_len=4096 ;;
  global) max_len=1024 ;;
  *) echo "run_fuzz.sh: unknown target '$target' (parser, opt_dfp, batch or global)" >&2; exit 2 ;;
esac
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "run_fuzz.sh: clang++ not found (Debian packages clang-14 and libclang-rt-14-dev)" >&2
  exit 2
fi
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target "${target}_fuzz" >/dev/null
mkdir -p "$build/corpus-$target"
exec "$build/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus-$target" "$here/corpus/$target"
