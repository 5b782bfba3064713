#!/bin/sh
# Builds the page with Debian's emscripten into DIR/page (default build-web):
# dfp.js and dfp.wasm beside the static files, a folder any static server
# serves as it is; and DIR/bench/web_bench.js for scripts/web_bench.sh.
# Usage: sh scripts/build_web.sh [DIR]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-web}
# Debian's emscripten runs its tools under node, which must find Debian's acorn.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
mkdir -p "$dir"
log="$dir/build_web.log"
if ! { emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DDFP_BUILD_TESTS=OFF -DDFP_BUILD_BENCH=OFF &&
       cmake --build "$dir" -j4 --target dfp_page dfp_web_bench dfp_charconv_check; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "build_web: failed; the whole log is $log" >&2
  exit 1
fi
echo "the page: $dir/page"
