// write_shortest behind a call, for the callers outside the JSON writer (the
// layout itself is shortest_number.h).
#include "shortest_number.h"

#include "solve.h"

namespace dfp {

char* write_shortest(char* first, float v) { return shortest::write_shortest(first, v); }

char* write_shortest(char* first, double v) { return shortest::write_shortest(first, v); }

}  // namespace dfp
