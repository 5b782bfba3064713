#!/bin/sh
# `pip install .` into a fresh virtual environment, offline (made with
# --system-site-packages, no build isolation, no index), then the README's
# example from outside the tree: its output must be the build tree's.
# usage: fresh_venv.sh SOURCE_DIR WORK_DIR PYTHON BUILD_PYTHONPATH
set -eu
source=$1 work=$2 python=$3 built=$4
rm -rf "$work"
mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/venv"
DFP_PIP_BUILD_DIR="$work/build" "$work/venv/bin/pip" install --quiet --no-cache-dir --no-build-isolation \
  --no-index "$source"
cd "$work"
"$work/venv/bin/python" -c 'import dfp, sys; sys.exit(0 if "/venv/" in dfp.__file__ else "dfp came from " + dfp.__file__)'
"$work/venv/bin/python" "$source/python/examples/quickstart.py" > venv.txt
PYTHONPATH="$built" "$python" "$source/python/examples/quickstart.py" > tree.txt
diff tree.txt venv.txt
echo "fresh venv: pip install . and the example ran"
