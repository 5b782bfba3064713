// dfp: minimises the built-in problem and prints the trace (Windows-1251).
#include <dfp/driver.h>

int main() {
  const int result = dfp::solve_builtin_problem();
  return dfp::exit_status_of(result, 3);
}
