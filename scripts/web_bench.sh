#!/bin/sh
# The page's requests in WebAssembly (under node) beside the native build, one
# run: the median microseconds of each and their ratio.
# Usage: sh scripts/web_bench.sh [native build, default build] [page build, default build-web]
set -eu
cd "$(dirname "$0")/.."
native=${1:-build}/bench/web_bench
wasm=${2:-build-web}/bench/web_bench.js
[ -x "$native" ] || { echo "web_bench: build $native first (cmake --build build)" >&2; exit 1; }
[ -f "$wasm" ] || { echo "web_bench: build $wasm first (sh scripts/build_web.sh)" >&2; exit 1; }
"$native" >"${TMPDIR:-/tmp}/web_bench_native.$$"
# node 20's own fetch trips the loader on a file path.
node --no-experimental-fetch "$wasm" >"${TMPDIR:-/tmp}/web_bench_wasm.$$"
join "${TMPDIR:-/tmp}/web_bench_native.$$" "${TMPDIR:-/tmp}/web_bench_wasm.$$" |
  awk 'NR == 1 { printf "%-18s %10s %10s %6s\n", "problem", "native_us", "wasm_us", "ratio"; next }
       { printf "%-18s %10.1f %10.1f %6.2f\n", $1, $2, $3, $3 / $2 }'
rm -f "${TMPDIR:-/tmp}/web_bench_native.$$" "${TMPDIR:-/tmp}/web_bench_wasm.$$"
