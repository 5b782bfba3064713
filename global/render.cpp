// The answer as text and as JSON.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include <dfp/global.h>

namespace dfp {
namespace {

// Keeps ten significant digits, so text output is rounded where json_number is not. The %g form
// bounds the length whatever the magnitude, which is why a 40 character buffer is enough.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v + 0.0);  // + 0.0: no "-0"
  return buf;
}

// Reads only the first a entries; with a = 2 the unused third slot never shows, giving for example
// "(1, -0.5)".
std::string vector_text(const std::array<double, kMaxVariables>& v, int a) {
  std::string s = "(";
  for (int j = 0; j < a; ++j) s += (j ? ", " : "") + number(v[j]);
  return s + ")";
}

// A number as every JSON of the system writes it: the fewest digits that
// read back to the double, an integral value without ".0", no "-0".
nlohmann::ordered_json json_number(double v) {
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  // Negative zero compares equal to 0, so it leaves here as the integer 0.
  if (v == 0) return 0;
  // Must come before the cast below, since converting a double outside the range of long long is
  // undefined. The test is written negated so that NaN, which fails both comparisons, is caught
  // too.
  if (!(v > -kExactIntegers && v < kExactIntegers)) return v;  // large, or not finite (null)
  // The cast truncates: 3.0 survives the round trip and is written as 3, while 2.5 becomes 2,
  // differs, and stays a double.
  if (v == static_cast<double>(static_cast<long long>(v))) return static_cast<long long>(v);
  return v;
}

nlohmann::ordered_json vector_json(const std::array<double, kMaxVariables>& v, int a) {
  // Started as an explicit array because a default-constructed value would be null, not [], if
  // nothing were pushed.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (int j = 0; j < a; ++j) out.push_back(json_number(v[j]));
  return out;
}

const char* region_kind_name(RegionKind kind) {
  switch (kind) {
    case RegionKind::none: return "none";
    case RegionKind::ball: return "ball";
    case RegionKind::box: return "box";
  }
  // Reached only by a value outside the enumerators listed above.
  return "?";
}

}  // namespace

// Appends to one string and returns as soon as the later sections would have nothing to report, so
// the order of the early returns decides which sections appear.
std::string global_text(const GlobalResult& r) {
  const int a = r.a;
  std::string s = "Global search: " + std::to_string(a) + " variables, degree " + std::to_string(r.n) + "\n";
  if (r.status == GlobalStatus::invalid_arguments || r.status == GlobalStatus::region_not_proven)
    return s + "  " + global_status_name(r.status) + ": " + r.message + "\n";
  const GlobalRegion& g = r.region;
  // Returns before the region, the tally and the minima are printed. The unbounded line further
  // down therefore speaks only of a direction found by a run.
  if (r.unbounded_from_leading_form)
    return s + "  unbounded below: the leading form is " + number(g.leading_minimum) + " at " +
           vector_text(g.leading_argmin, a) + " on the unit sphere, so F falls without bound along it\n";
  // The third unit counts only for three variables. When all units in use are 1, x / u equals x
  // and the shorter wording is enough.
  const bool units = g.unit[0] != 1 || g.unit[1] != 1 || (a == 3 && g.unit[2] != 1);
  if (g.kind == RegionKind::ball && !units)
    s += "  region: the ball |x| <= " + number(g.radius) + " holds every minimiser (leading form >= " +
         number(g.leading_minimum) + " on the unit sphere, F >= " + number(g.lower_bound) + ")\n";
  else if (g.kind == RegionKind::ball)
    s += "  region: the ball |x / u| <= " + number(g.radius) + ", u = " + vector_text(g.unit, a) +
         ", holds every minimiser (leading form in x / u >= " + number(g.leading_minimum) +
         " on the unit sphere, F >= " + number(g.lower_bound) + ")\n";
  else if (!g.box_given)
    s += "  region: the box " + vector_text(g.lo, a) + " .. " + vector_text(g.hi, a) +
         " holds every minimiser (proven per coordinate)\n";
  else
    s += "  region: the box " + vector_text(g.lo, a) + " .. " + vector_text(g.hi, a) + " (given)\n";
  const RunTally& t = r.tally;
  s += "  starts: " + std::to_string(r.starts) + "; ended at a minimum " + std::to_string(t.minimum) +
       ", elsewhere " + std::to_string(t.elsewhere) + ", uncertified " + std::to_string(t.not_certified);
  // The two counts appear together if either is nonzero: 0 unbounded and 3 skipped gives ",
  // unbounded 0, not run 3".
  if (t.unbounded + t.skipped > 0)
    s += ", unbounded " + std::to_string(t.unbounded) + ", not run " + std::to_string(t.skipped);
  s += "\n";
  if (r.status == GlobalStatus::stopped)
    s += "  stopped before every start was run: there may be minima not listed here\n";
  if (r.status == GlobalStatus::unbounded)
    s += "  unbounded below: a run found F falling without bound along " + vector_text(r.direction, a) + "\n";
  if (r.minima.empty()) return s + "  no certified minimum\n";
  // Each minimum is certified; that the list holds them all is not proven.
  s += "  " + std::to_string(r.minima.size()) + (r.minima.size() == 1 ? " minimum" : " minima") + " found from " +
       std::to_string(r.starts) + " starts, lowest first:\n";
  if (r.shared_level > 0)
    s += "  " + std::to_string(r.shared_level) +
         " degenerate minima share their level of F: the minima there may not be isolated\n";
  // Nothing is sorted here: the "lowest first" heading and the mark on entry 0 rely on r.minima
  // arriving in ascending order of F.
  for (std::size_t i = 0; i < r.minima.size(); ++i) {
    const GlobalMinimum& m = r.minima[i];
    s += "  " + std::to_string(i + 1) + ". F = " + number(m.f) + " at x = " + vector_text(m.x, a) +
         "; eigenvalues " + vector_text(m.eigenvalues, a) + "; " + point_kind_name(m.kind);
    if (!m.isolated) s += ", not isolated";
    s += "; starts " + std::to_string(m.hits);
    // A stopped or unbounded search still lists its minima, but none is marked, because the mark
    // needs the status minima.
    if (i == 0 && r.status == GlobalStatus::minima) s += "  <- global candidate";
    s += "\n";
    if (!m.isolated) {
      s += "     a set of minima at this F, through";
      for (const auto& point : m.points) {
        s += ' ';
        s += vector_text(point, a);
      }
      s += "\n";
    }
  }
  return s;
}

// ordered_json keeps insertion order, so the order of the assignments is the order of the keys in
// the output.
std::string global_json(const GlobalResult& r) {
  const int a = r.a;
  nlohmann::ordered_json j;
  j["status"] = global_status_name(r.status);
  j["exit_status"] = global_exit_status(r);
  if (!r.message.empty()) j["message"] = r.message;
  j["vars"] = a;
  j["degree"] = r.n;
  // Only invalid arguments end the object early. An unproven region, which global_text reduces to
  // its message, still gets the region, runs and minima keys here.
  if (r.status == GlobalStatus::invalid_arguments) return j.dump(2) + "\n";
  const GlobalRegion& g = r.region;
  nlohmann::ordered_json region;
  region["kind"] = region_kind_name(g.kind);
  region["leading_degree"] = g.degree;
  region["leading_positive"] = g.leading_positive;
  region["leading_minimum"] = json_number(g.leading_minimum);
  region["leading_argmin"] = vector_json(g.leading_argmin, a);
  region["unit"] = vector_json(g.unit, a);
  // leading_form_region sets radius and lower_bound only after finding the leading form positive,
  // so otherwise the keys are left out.
  if (g.leading_positive) {
    region["radius"] = json_number(g.radius);
    region["lower_bound"] = json_number(g.lower_bound);
  }
  if (g.kind == RegionKind::box) {
    region["given"] = g.box_given;
    region["lo"] = vector_json(g.lo, a);
    region["hi"] = vector_json(g.hi, a);
  }
  j["region"] = region;
  if (r.status == GlobalStatus::unbounded) {
    // The nested braces become an object, not an array, because each inner list is a pair that
    // starts with a string.
    j["unbounded"] = {{"direction", vector_json(r.direction, a)},
                      {"from", r.unbounded_from_leading_form ? "leading form" : "run"}};
  }
  j["starts"] = r.starts;
  j["complete"] = false;  // each minimum is certified; that none is missing is not proven
  j["runs"] = {{"minimum", r.tally.minimum},
               {"elsewhere", r.tally.elsewhere},
               {"uncertified", r.tally.not_certified},
               {"unbounded", r.tally.unbounded},
               {"not_run", r.tally.skipped}};
  // An explicit array, so that a search without minima writes [] and not null.
  nlohmann::ordered_json minima = nlohmann::ordered_json::array();
  for (const GlobalMinimum& m : r.minima) {
    nlohmann::ordered_json e;
    e["x"] = vector_json(m.x, a);
    e["f"] = json_number(m.f);
    e["eigenvalues"] = vector_json(m.eigenvalues, a);
    e["kind"] = point_kind_name(m.kind);
    e["starts"] = m.hits;
    e["shared_level"] = m.shared_level;
    e["isolated"] = m.isolated;
    if (!m.isolated) {
      nlohmann::ordered_json points = nlohmann::ordered_json::array();
      for (const auto& point : m.points) points.push_back(vector_json(point, a));
      e["points"] = points;
    }
    minima.push_back(e);
  }
  j["minima"] = minima;
  j["shared_level"] = r.shared_level;
  // An index into the minima array, present under the same status that lets global_text mark its
  // first entry.
  if (r.status == GlobalStatus::minima) j["global_candidate"] = 0;
  return j.dump(2) + "\n";
}

}  // namespace dfp
