// The JavaScript half of web/libcxx_compat.h: the shortest round-trip digits
// of a number. Number's own conversion to text is the shortest that reads
// back and the closest of those, ties to even (ECMAScript requires it); a
// float's is the fewest digits of toPrecision that Math.fround reads back as
// the same float. toPrecision rounds an exact tie up, not to even: for such a
// tie the caller is told to use the C library instead (an empty text).
#include <emscripten.h>

EM_JS(void, dfp_compat_shortest_text, (double v, int single, char* out, int size), {
  let text = String(v);
  if (single) {
    // The double's own shortest text reads back as the float; where one
    // digit fewer does not, it is the float's shortest too, and the closest
    // of that length (the usual case of a coefficient typed in decimal).
    const digits = text.split("e")[0].replace("-", "").replace(".", "").replace(/^0+/, "").replace(/0+$/, "").length;
    if (digits <= 1 || (digits <= 9 && Math.fround(Number(v.toPrecision(digits - 1))) !== v)) {
      stringToUTF8(text, out, size);
      return;
    }
    // A length that reads back does so with one more digit too: bisection.
    let low = 1;
    let high = 9;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (Math.fround(Number(v.toPrecision(mid))) === v) high = mid;
      else low = mid + 1;
    }
    text = v.toPrecision(low);
    if (low < 9) {
      const longer = v.toPrecision(low + 1);
      const mantissa = longer.split("e")[0];
      if (mantissa.endsWith("5") && Number(longer) === v) text = "";
    }
  }
  stringToUTF8(text, out, size);
});
