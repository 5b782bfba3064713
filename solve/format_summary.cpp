// The summary dfp-solve prints after the trace: the polynomial as understood,
// what the DFP iteration (in floats) did, what the refinement (in double) did,
// and one result line that says which of them decided it.
#include <cstdio>
#include <string>

#include <dfp/certify.h>
#include <dfp/objective.h>
#include <dfp/polynomial.h>

#include "solve.h"

namespace dfp {

namespace {

// Formats one double through snprintf, so format must consume exactly one double. The longest form
// used here, "%.17g", needs at most 24 characters plus the terminator, well inside the buffer; a
// format with longer output would be cut off at 63 characters. Since -0.0 == 0 holds, the
// assignment below also replaces a negative zero.
std::string printed(const char* format, double v) {
  if (v == 0) v = 0;  // a negated zero of --maximise is shown as 0
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// "1 evaluation", "2 evaluations".
std::string counted(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Each coordinate brings its own separator, a space before the first and ", " before the others,
// so callers put their label directly in front: "point:" gives "point: x0 = 1, x1 = 2". With a of
// 0 the result is empty.
std::string point(const double* x, int a, const char* name = "x") {
  std::string out;
  for (int k = 0; k < a; ++k) {
    out += (k == 0 ? " " : ", ") + std::string(name) + std::to_string(k) + " = " + printed("%.9g", x[k]);
  }
  return out;
}

// Widens the floats and hands them to the overload above. Nine significant digits are enough to
// tell any two floats apart, so 0.1f appears as 0.100000001 and not as 0.1.
std::string point(const float* x, int a, const char* name = "x") {
  double d[kMaxVariables] = {};
  for (int k = 0; k < a && k < kMaxVariables; ++k) d[k] = x[k];
  return point(d, a, name);
}

// The ending's name and its reason, e.g. "pass bound (200 steps without ...)".
std::string ending_text(const SolveRequest& request, const RunResult& r) {
  // The six digits of "%g" hide the error of widening a float: 0.05f becomes about 0.0500000007 as
  // a double but is still shown as 0.05.
  const std::string e = printed("%g", static_cast<double>(request.eps));
  switch (r.ending) {
    case DfpEnding::direction_test:
      return "direction test (no component of the direction above eps = " + e + ")";
    case DfpEnding::progress_test:
      return "progress test (dlt no longer above eps = " + e + ")";
    case DfpEnding::no_step:
      return std::string("no step (no stationary point along the descent side of the gradient: F is ") +
             (request.maximise ? "unbounded above" : "unbounded below") + " there)";
    case DfpEnding::pass_bound:
      // A max_steps of 0 stands for the default bound, which depends on the number of variables;
      // format_json_into makes the same choice, so both outputs name the same limit.
      return "pass bound (" +
             std::to_string(request.max_steps != 0 ? request.max_steps : dfp_step_bound(r.a)) +
             " steps without either test ending the run)";
    case DfpEnding::non_finite:
      return "non-finite step (the point or F is no longer finite)";
    case DfpEnding::no_memory:
      return "no work memory (the minimiser could not obtain its work arrays)";
    case DfpEnding::invalid_arguments:
      return "invalid arguments (the minimiser refused the problem)";
  }
  // Reached only by a value outside the cases above. The switch has no default, which lets a
  // compiler warn when an enumerator is added without a text.
  return "unknown";
}

bool ended_by_a_test(DfpEnding e) { return e == DfpEnding::direction_test || e == DfpEnding::progress_test; }

// The steps of every descent, and the steps off between them.
std::string steps_text(const SolveOutcome& outcome) {
  // Continuations lie between descents, so c of them separate c + 1 descents: 2 continuations read
  // as "in 3 descents, and 2 steps off". Without any, the bare number is enough after the caller's
  // "steps:" label.
  const int c = outcome.result.continuations;
  if (c == 0) return std::to_string(outcome.moves);
  return counted(outcome.moves, "DFP step", "DFP steps") + " in " + std::to_string(c + 1) +
         " descents, and " + counted(c, "step off (a continuation) that", "steps off (continuations) that") +
         " moved the point between them";
}

// Why the run did or did not reach a minimum, in words that say which part
// decided: the refinement when there is one, else the iteration's tests.

// What the refined point is, as the end of "the refined point is ...".
std::string refined_point_is(PointKind kind, bool maximise) {
  // The first three kinds need wording without an article; the rest are nouns from
  // classification_name, which is told the direction.
  switch (kind) {
    case PointKind::invalid: return "not finite";
    case PointKind::not_stationary: return "not stationary";
    case PointKind::undecided: return "undecided (neither shown a minimum nor shown not to be one)";
    default: return std::string("a ") + classification_name(kind, maximise);
  }
}
std::string result_text(const SolveRequest& request, const SolveOutcome& outcome) {
  // The order of the tests matters: reached comes first, then unbounded, then certified, and the
  // iteration's ending is the last resort. A point can be certified as a local minimum while F is
  // unbounded, so testing certified before unbounded would hide the real reason.
  const RunResult& r = outcome.result;
  const char* extremum = request.maximise ? "maximum" : "minimum";
  const std::string ending = ending_name(r.ending);
  if (outcome.reached) {
    std::string out = std::string(extremum) + " reached";
    if (!r.certified) return out + " (by the DFP iteration's own test; not certified)";
    out += std::string(" (certified in double: ") + classification_name(r.kind, request.maximise) + ")";
    // A certified extremum can follow an ending such as the pass bound, so the note explains why
    // the "ended" line and the result seem to differ.
    if (!ended_by_a_test(r.ending))
      out += "\n  note: the DFP iteration stopped at its " + ending +
             "; the refinement in double went on from its end point to the " + extremum;
    return out;
  }
  std::string out = std::string("no ") + extremum + " reached";
  if (r.unbounded)
    return out + " (F " + (request.maximise ? "rises" : "falls") + " without bound heading out towards d" +
           (r.certified && is_minimum(r.kind)
                ? std::string(": the refined point is a ") + classification_name(r.kind, request.maximise) +
                      " only locally"
                : std::string()) +
           ")";
  if (r.certified)
    return out + " (the refined point is " + refined_point_is(r.kind, request.maximise) +
           (r.continuations > 0 ? ", after " + counted(r.continuations, "continuation", "continuations") : "") + ")";
  return out + " (the DFP iteration ended by " + ending + ", not by its tests; not certified)";
}

}  // namespace

std::string canonical_polynomial(const Problem& p) {
  // The text comes from the double coefficients in exact, whereas the JSON writes coef. If
  // from_layout refuses them, the caller still gets a printable phrase.
  const std::size_t length = static_cast<std::size_t>(layout_length(p.n, p.a));
  Polynomial polynomial;
  if (!Polynomial::from_layout(std::span<const double>(p.exact.data(), length), p.a, p.n, polynomial).ok())
    return "(not a polynomial of the layout)";
  return polynomial.text();
}

std::string format_summary(const SolveRequest& request, const SolveOutcome& outcome) {
  const RunResult& r = outcome.result;
  const int a = request.problem.a;
  // Undoes the negation of a maximising run for F, the gradient and the eigenvalues. Coordinates
  // and the gradient norm do not depend on it and are printed as they are.
  const double sign = request.maximise ? -1.0 : 1.0;
  std::string out = "\nSummary:\n";
  out += "  polynomial: " + canonical_polynomial(request.problem) + "\n";
  if (request.maximise) out += "  maximised: the run minimised -F; F and its gradient are the polynomial's own\n";

  out += "  DFP iteration, in float arithmetic:\n";
  // These two endings leave no point to show, but the steps, ending and work lines are still
  // printed.
  const bool has_point = r.ending != DfpEnding::no_memory && r.ending != DfpEnding::invalid_arguments;
  if (has_point) {
    double g[kMaxVariables] = {};
    for (int k = 0; k < a; ++k) g[k] = sign * r.g[static_cast<std::size_t>(k)];
    out += "    point:" + point(r.x.data(), a) + "\n";
    // The rounding note below compares the values as minimised, before the sign, so one test
    // serves both directions: r.f = -5.5 against refined_f = -5 is lower there, and with maximise
    // shows as 5.5 above 5.
    out += "    F:     " + printed("%.9g", sign * r.f);
    // Float rounding can put F below the polynomial's true minimum.
    if (r.certified && is_minimum(r.kind) && r.f < r.refined_f)
      out += request.maximise ? " (float rounding: above the refined F)" : " (float rounding: below the refined F)";
    out += "\n    gradient:" + point(g, a, "g") + "\n";
  }
  out += "    steps: " + steps_text(outcome) + "\n";
  out += "    ended: " + ending_text(request, r) + "\n";
  out += "    work:  " + counted(r.evaluations.f, "evaluation of F", "evaluations of F") + ", " +
         counted(r.evaluations.gradient, "gradient", "gradients") + ", " +
         counted(r.evaluations.line_search, "line search", "line searches") + ", " +
         counted(r.evaluations.root_finder, "factorisation", "factorisations") + ", " +
         counted(r.restarts, "restart", "restarts") + "\n";
  if (r.certified) {
    double eig[kMaxVariables] = {};
    // Negating reverses the order, so a maximising run reads the eigenvalues from the back: stored
    // 1, 4 become -4, -1, still ascending.
    for (int k = 0; k < a; ++k) eig[k] = sign * r.eigenvalues[static_cast<std::size_t>(request.maximise ? a - 1 - k : k)];
    out += "  refinement in double, from the DFP end point:\n";
    out += "    point:" + point(r.refined_x.data(), a) + "\n";
    // Seventeen significant digits let the refined F be read back as the same double; the norm
    // only needs its magnitude.
    out += "    F:     " + printed("%.17g", sign * r.refined_f) + ", |g| = " +
           printed("%.3g", r.refined_gradient_norm) + "\n";
    out += std::string("    kind:  ") + classification_name(r.kind, request.maximise) + "\n";
    out += "    Hessian eigenvalues:";
    for (int k = 0; k < a; ++k) out += (k == 0 ? " " : ", ") + printed("%.9g", eig[k]);
    out += "\n    continuations: " + std::to_string(r.continuations) + "\n";
    if (r.unbounded) {
      out += std::string("    unbounded: F ") + (request.maximise ? "rises" : "falls") +
             " without bound heading out towards" + point(r.unbounded_direction.data(), a, "d") +
             " (along a line, or a curve with that far direction)\n";
    }
  } else {
    // Without a certificate, request.certify tells a refinement that was switched off from one
    // that was wanted but not obtained.
    out += request.certify ? "  refinement in double: none (the run ended before it)\n"
                           : "  refinement in double: none (--no-certify)\n";
  }
  out += "  result: " + result_text(request, outcome) + "\n";
  if (request.path) {
    // The total adds the dropped points to the stored ones: 1000 stored and 200 dropped give "1200
    // points (the first 1000 shown)".
    out += "  path:  " + std::to_string(outcome.path.size() + static_cast<std::size_t>(outcome.path_dropped)) +
           " points" + (outcome.path_dropped > 0 ? " (the first " + std::to_string(outcome.path.size()) + " shown)" : "") +
           "\n";
    for (const PathPoint& p : outcome.path) {
      out += "   " + point(p.x.data(), a) + ", F = " + printed("%.9g", p.f) + "\n";
    }
  }
  return out;
}

}  // namespace dfp
