#!/bin/sh
# Installs the Debian packages that the build, the tests and the fuzz targets
# need, and does nothing when all of them are present. As root it runs
# apt-get; otherwise it prints the command to run and fails.
set -eu
packages="g++ cmake pkgconf libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
libxml2-utils librsvg2-bin libpng-dev parallel clang-14 libclang-rt-14-dev
libgsl-dev libnlopt-dev libsimdjson-dev libfmt-dev
python3 python3-dev python3-venv python3-pip python3-setuptools python3-skbuild pybind11-dev
python3-pytest python3-numpy python3-scipy python3-hypothesis python3-distributed
emscripten chromium man-db groff-base bash-completion"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# The browser test's driver, pinned by tests/web/package-lock.json; it drives
# Debian's chromium and downloads no browser. Without npm the test is skipped.
web_test="$(dirname "$0")/../tests/web"
if [ ! -d "$web_test/node_modules/playwright-core" ] && command -v npm >/dev/null 2>&1; then
  (cd "$web_test" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    echo "setup: npm ci in tests/web failed; the browser test will be skipped" >&2
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages:$missing" >&2
  echo "setup: run: sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "setup: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
# shellcheck disable=SC2086
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $missing >/dev/null
