// The JavaScript half of web/libcxx_compat.h: the shortest round-trip digits
// of a number. Number's own conversion to text is the shortest that reads
// back and the closest of those, ties to even (ECMAScript requires it); a
// float's is found by rounding to ever more digits until Math.fround reads the
// same float back. toPrecision rounds an exact tie up, not to even: for such a
// tie the caller is told to use the C library instead (an empty text).
#include <emscripten.h>

EM_JS(void, dfp_compat_shortest_text, (double v, int single, char* out, int size), {
  let text = String(v);
  if (single) {
    let p = 1;
    while (p < 9 && Math.fround(Number(v.toPrecision(p))) !== v) ++p;
    text = v.toPrecision(p);
    const longer = p < 9 ? v.toPrecision(p + 1) : "";
    if (longer !== "" && Number(longer) === v && /5(e|$)/.test(longer)) text = "";
  }
  stringToUTF8(text, out, size);
});
