#!/bin/sh
# The page's requests in WebAssembly (under node) beside the native build:
# the two programs take turns, ROUNDS times each (default 3), and each
# problem's figure is the median of its per-round medians, in microseconds.
# Usage: sh scripts/web_bench.sh [native build, default build] [page build, default build-web]
set -eu
cd "$(dirname "$0")/.."
native=${1:-build}/bench/web_bench
wasm=${2:-build-web}/bench/web_bench.js
rounds=${ROUNDS:-3}
[ -x "$native" ] || { echo "web_bench: build $native first (cmake --build build)" >&2; exit 1; }
[ -f "$wasm" ] || { echo "web_bench: build $wasm first (sh scripts/build_web.sh)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=0
while [ "$i" -lt "$rounds" ]; do
  "$native" | sed 1d | sed 's/^/native /' >>"$out"
  # node 20's own fetch trips the loader on a file path.
  node --no-experimental-fetch "$wasm" | sed 1d | sed 's/^/wasm /' >>"$out"
  i=$((i + 1))
done
awk -v rounds="$rounds" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { if (!($2 in seen)) { seen[$2] = 1; order[++count] = $2 } times[$1, $2] = times[$1, $2] " " $3 }
  END {
    printf "%-18s %10s %10s %6s\n", "problem", "native_us", "wasm_us", "ratio"
    for (k = 1; k <= count; ++k) {
      p = order[k]; n = median(times["native", p]); w = median(times["wasm", p])
      printf "%-18s %10.1f %10.1f %6.2f\n", p, n, w, w / n
    }
  }' "$out"
