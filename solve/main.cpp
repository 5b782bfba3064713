// dfp-solve: minimises a polynomial given on the command line.
#include <cstdio>

#include "solve.h"

int main(int argc, char** argv) { return dfp::run_solve(argc, argv, stdout, stderr); }
