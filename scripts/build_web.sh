#!/bin/sh
# Builds the page with Debian's emscripten into build-web/page: dfp.js and
# dfp.wasm beside the static files, a folder any static server serves.
# Usage: sh scripts/build_web.sh [build directory, default build-web]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-web}
# Debian's emscripten runs its tools under node, which must find Debian's acorn.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DDFP_BUILD_TESTS=OFF -DDFP_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j4 --target dfp_page
echo "the page: $dir/page"
