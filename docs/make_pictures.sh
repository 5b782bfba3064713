#!/bin/sh
# Makes the pictures of the README from real runs of dfp-solve.
#   sh docs/make_pictures.sh [DFP_SOLVE [OUT_DIR]]
# (defaults: build/solve/dfp-solve and docs/). tests/CMakeLists.txt runs it
# into a scratch folder and compares each file with the one committed here.
set -eu
solve=${1:-build/solve/dfp-solve}
out=${2:-docs}
# Himmelblau's function from (-1, -1): it ends at the minimum (-3.779, -3.283).
"$solve" -q -e 1e-4 -s "-1 -1" --plot "$out/himmelblau.svg" "(x0^2+x1-11)^2 + (x0+x1^2-7)^2" >/dev/null
# Six-hump camel from its saddle at the origin: the run steps off along the
# negative curvature and ends at a global minimum; the box shows all six.
"$solve" -q -e 1e-4 --box "-2.2 2.2 -1.2 1.2" --plot "$out/camel.svg" \
  "(4 - 2.1*x0^2 + x0^4/3)*x0^2 + x0*x1 + (-4 + 4*x1^2)*x1^2" >/dev/null
# Styblinski-Tang in three variables from (1, -0.5, 2): three slices through
# the refined point, the path projected onto each.
"$solve" -q -e 1e-4 -s "1 -0.5 2" --plot "$out/styblinski_tang3.svg" \
  "(x0^4 - 16*x0^2 + 5*x0 + x1^4 - 16*x1^2 + 5*x1 + x2^4 - 16*x2^2 + 5*x2)/2" >/dev/null
# Rosenbrock's narrow valley from (-1.2, 1): the levels step geometrically
# above the minimum and stay unbroken along the valley floor.
"$solve" -q -s "-1.2 1" --plot "$out/rosenbrock.svg" "100*(x1-x0^2)^2 + (1-x0)^2" >/dev/null
# The global search of the six-hump camel in its box, over the colour map:
# all six minima, the two of least F marked global.
"$solve" --global --box "-2.2 2.2 -1.2 1.2" --fill --plot "$out/camel_global.svg" \
  "(4 - 2.1*x0^2 + x0^4/3)*x0^2 + x0*x1 + (-4 + 4*x1^2)*x1^2" >/dev/null
