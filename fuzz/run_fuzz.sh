#!/bin/sh
# Builds the parser fuzz target with clang++ and runs it for SECONDS (default 60).
#   fuzz/run_fuzz.sh [SECONDS] [BUILD_DIR]      (BUILD_DIR defaults to build-fuzz)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak, a
# timeout or a broken contract; the offending input is saved in BUILD_DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
build=${2:-$here/../build-fuzz}
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "run_fuzz.sh: clang++ not found (Debian packages clang-14 and libclang-rt-14-dev)" >&2
  exit 2
fi
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 >/dev/null
mkdir -p "$build/corpus"
exec "$build/parser_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus" "$here/corpus/parser"
