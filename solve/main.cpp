// dfp-solve: minimises a polynomial given on the command line, in a file or
// on standard input, or a batch of them.
#include <cstdio>

#include "solve.h"

int main(int argc, char** argv) { return dfp::run_solve(argc, argv, stdin, stdout, stderr); }
