// dfp: minimises the built-in problem and prints the trace (Windows-1251).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dfp/driver.h>

// Exit statuses: 0 a minimum was reached, 1 it was not, 3 the trace could
// not be written.
int main() {
  dfp::RunResult result;
  dfp::solve_builtin_problem(&result);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "dfp: cannot write standard output: %s\n",
                 errno ? std::strerror(errno) : "write error");
    return 3;
  }
  return dfp::reached_minimum(result) ? 0 : 1;
}
