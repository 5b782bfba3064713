#!/bin/sh
# The page's two ctest steps. Exit 77 (skipped) with the reason where a tool
# is missing: emscripten for the build; node, chromium or the npm driver for
# the browser test (page_test.mjs checks the last two itself).
# Usage: sh run_test.sh build SOURCE_DIR PAGE_BUILD_DIR
#        sh run_test.sh page PAGE_DIR DFP_SOLVE SCREENSHOT
#        sh run_test.sh charconv NATIVE_CHECK WASM_CHECK_JS
set -eu
here=$(dirname "$0")
case "$1" in
  build)
    command -v emcmake >/dev/null 2>&1 || { echo "SKIPPED: emcmake is missing (sh scripts/setup.sh installs emscripten)"; exit 77; }
    command -v node >/dev/null 2>&1 || { echo "SKIPPED: node is missing; emscripten needs it"; exit 77; }
    exec sh "$2/scripts/build_web.sh" "$3" ;;
  page)
    command -v node >/dev/null 2>&1 || { echo "SKIPPED: node is missing"; exit 77; }
    exec node "$here/page_test.mjs" --page "$2" --solve "$3" --screenshot "$4" ;;
  charconv)
    command -v node >/dev/null 2>&1 || { echo "SKIPPED: node is missing"; exit 77; }
    [ -f "$3" ] || { echo "SKIPPED: $3 is not built"; exit 77; }
    # 200 000 random values of each kind, a fixed seed; node 20's own fetch
    # trips the loader on a file path.
    "$2" generate 200000 20261224 | node --no-experimental-fetch "$3" check
    exit ;;
esac
echo "run_test.sh: unknown step $1" >&2
exit 2
