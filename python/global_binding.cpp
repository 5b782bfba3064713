// dfp.global_minima: the global search, with what it proved.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <dfp/certify.h>
#include <dfp/global.h>

#include "bindings.h"

namespace dfp::python {

namespace {

// Pickled field by field as Python values; a state that does not read back
// as one (a length, an enumeration or a layout out of range) is refused.
constexpr int kPickleVersion = 2;

// Being noreturn and throwing, it lets the readers below use it as a plain guard: whatever follows
// a failed check is not reached.
[[noreturn]] void bad_pickle() { raise_value_error("not a pickled dfp.GlobalResult of this version"); }

// Writes all N slots, also those past the variables in use, so the tuple's length depends on the
// type alone and unpack can demand it exactly.
template <std::size_t N>
py::tuple pack(const std::array<double, N>& v) {
  py::tuple t(N);
  for (std::size_t i = 0; i < N; ++i) t[i] = v[i];
  return t;
}

// The inverse of pack. A wrong type or length is refused by bad_pickle; an entry that is no number
// ends in pybind11's own cast error.
template <std::size_t N>
std::array<double, N> unpack(py::handle h) {
  if (!py::isinstance<py::tuple>(h) || py::len(h) != N) bad_pickle();
  std::array<double, N> v{};
  for (std::size_t i = 0; i < N; ++i) v[i] = py::cast<double>(py::reinterpret_borrow<py::tuple>(h)[i]);
  return v;
}

// Asks for a real Python bool, because the cast on its own would also take None (as false) and
// other objects with a truth value.
bool flag(py::handle h) {
  if (!py::isinstance<py::bool_>(h)) bad_pickle();
  return h.cast<bool>();
}

// Both bounds are inclusive.
int integer(py::handle h, int low, int high) {
  if (!py::isinstance<py::int_>(h)) bad_pickle();
  const long long v = h.cast<long long>();
  // Compared while still a long long: narrowed first, 4294967296 would typically turn into 0 and
  // pass a check for 0 or more.
  if (v < low || v > high) bad_pickle();
  return static_cast<int>(v);
}

// The order of these 16 entries is the format: region_of_state reads them by index. A field added,
// dropped or moved here needs the same change there, a new length check and a new kPickleVersion.
py::tuple region_state(const GlobalRegion& g) {
  return py::make_tuple(static_cast<int>(g.kind), g.degree, g.leading_positive, g.leading_negative, g.leading_minimum,
                        pack(g.leading_argmin), pack(g.bounds), g.lower_bound, g.radius, g.search_radius, g.box_proven,
                        pack(g.coordinate_bound), pack(g.lo), pack(g.hi), g.box_given, pack(g.unit));
}

GlobalRegion region_of_state(py::handle h) {
  if (!py::isinstance<py::tuple>(h) || py::len(h) != 16) bad_pickle();
  const py::tuple t = py::reinterpret_borrow<py::tuple>(h);
  GlobalRegion g;
  // The number is checked before it becomes an enumeration value. The limit takes box as the
  // highest enumerator, so one added after it must become the new limit here.
  g.kind = static_cast<RegionKind>(integer(t[0], 0, static_cast<int>(RegionKind::box)));
  g.degree = integer(t[1], 0, kMaxDegree);
  g.leading_positive = flag(t[2]);
  g.leading_negative = flag(t[3]);
  g.leading_minimum = t[4].cast<double>();
  g.leading_argmin = unpack<kMaxVariables>(t[5]);
  // Has kMaxDegree + 1 entries whatever g.degree is, as the whole array was packed.
  g.bounds = unpack<kMaxDegree + 1>(t[6]);
  g.lower_bound = t[7].cast<double>();
  g.radius = t[8].cast<double>();
  g.search_radius = t[9].cast<double>();
  g.box_proven = flag(t[10]);
  g.coordinate_bound = unpack<kMaxVariables>(t[11]);
  g.lo = unpack<kMaxVariables>(t[12]);
  g.hi = unpack<kMaxVariables>(t[13]);
  g.box_given = flag(t[14]);
  g.unit = unpack<kMaxVariables>(t[15]);
  return g;
}

// Nine entries, read back by index in minimum_of_state. The points go into a list because their
// number varies from one minimum to the next, while the arrays have fixed lengths.
py::tuple minimum_state(const GlobalMinimum& m) {
  py::list points;
  for (const auto& point : m.points) points.append(pack(point));
  return py::make_tuple(pack(m.x), m.f, pack(m.eigenvalues), static_cast<int>(m.kind), m.hits, m.shared_level,
                        m.isolated, points, m.order);
}

GlobalMinimum minimum_of_state(py::handle h) {
  if (!py::isinstance<py::tuple>(h) || py::len(h) != 9) bad_pickle();
  const py::tuple t = py::reinterpret_borrow<py::tuple>(h);
  GlobalMinimum m;
  m.x = unpack<kMaxVariables>(t[0]);
  m.f = t[1].cast<double>();
  m.eigenvalues = unpack<kMaxVariables>(t[2]);
  m.kind = static_cast<PointKind>(integer(t[3], 0, static_cast<int>(PointKind::invalid)));
  m.hits = integer(t[4], 0, kMaxStarts);
  m.shared_level = flag(t[5]);
  m.isolated = flag(t[6]);
  if (!py::isinstance<py::list>(t[7])) bad_pickle();
  const py::list points = t[7].cast<py::list>();
  // Tested before the loop, so an overlong list is refused without a single point being stored.
  if (points.size() > static_cast<std::size_t>(kSetPoints)) bad_pickle();
  for (const py::handle x : points) m.points.push_back(unpack<kMaxVariables>(x));
  m.order = integer(t[8], 0, 2 * kMaxDegree);
  return m;
}

// The version comes first so that unpickled can refuse another layout before it interprets any
// other entry. Regions and minima are nested as tuples of their own, each with its own length
// check on reading.
py::tuple pickled(const GlobalResult& r) {
  py::list minima;
  for (const GlobalMinimum& m : r.minima) minima.append(minimum_state(m));
  const RunTally& t = r.tally;
  return py::make_tuple(kPickleVersion, static_cast<int>(r.status), r.message, r.a, r.n, region_state(r.region),
                        r.starts, py::make_tuple(t.minimum, t.elsewhere, t.not_certified, t.unbounded, t.skipped),
                        minima, r.shared_level, pack(r.direction), r.unbounded_from_leading_form);
}

GlobalResult unpickled(const py::tuple& s) {
  // The order of the tests matters: the size makes s[0] valid to index, and the type test makes
  // its cast to int meaningful.
  if (s.size() != 12 || !py::isinstance<py::int_>(s[0]) || s[0].cast<int>() != kPickleVersion) bad_pickle();
  GlobalResult r;
  r.status = static_cast<GlobalStatus>(integer(s[1], 0, static_cast<int>(GlobalStatus::invalid_arguments)));
  if (!py::isinstance<py::str>(s[2])) bad_pickle();
  r.message = s[2].cast<std::string>();
  // The getters below use r.a as the count of entries to read from arrays of kMaxVariables, so
  // this upper bound keeps those reads inside the arrays.
  r.a = integer(s[3], 2, kMaxVariables);
  r.n = integer(s[4], 1, kMaxDegree);
  r.region = region_of_state(s[5]);
  r.starts = integer(s[6], 0, kMaxStarts);
  if (!py::isinstance<py::tuple>(s[7]) || py::len(s[7]) != 5) bad_pickle();
  const py::tuple t = s[7].cast<py::tuple>();
  // Filled by position: the order must match both the tuple built in pickled and the order of
  // RunTally's members.
  r.tally = RunTally{integer(t[0], 0, kMaxStarts), integer(t[1], 0, kMaxStarts), integer(t[2], 0, kMaxStarts),
                     integer(t[3], 0, kMaxStarts), integer(t[4], 0, kMaxStarts)};
  if (!py::isinstance<py::list>(s[8])) bad_pickle();
  for (const py::handle m : s[8].cast<py::list>()) r.minima.push_back(minimum_of_state(m));
  r.shared_level = integer(s[9], 0, kMaxStarts);
  r.direction = unpack<kMaxVariables>(s[10]);
  r.unbounded_from_leading_form = flag(s[11]);
  return r;
}

// Takes one column of the (lo, hi) table, so the caller needs two calls for a whole box. Entries
// from a onwards stay 0.
std::array<double, kMaxVariables> box_side(py::handle box, int a, bool high) {
  std::array<double, kMaxVariables> out{};
  // ensure converts lists and integer arrays too, and gives an empty object instead of raising
  // when it cannot, hence the !b test. The c_style flag guarantees the contiguous row order that
  // the indexing below counts on.
  const auto b = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(box);
  if (!b || b.ndim() != 2 || b.shape(0) != a || b.shape(1) != 2)
    raise_value_error("box must hold (lo, hi) for each of the " + std::to_string(a) + " variables");
  // For the box [[0, 1], [2, 3]] the data is 0, 1, 2, 3; the high side of variable 1 is at 2 * 1 +
  // 1 = 3, which holds 3.
  for (int k = 0; k < a; ++k) out[static_cast<std::size_t>(k)] = b.data()[2 * k + (high ? 1 : 0)];
  return out;
}

// The keys depend on the kind: the radii and lower_bound appear only for a ball, box and box_given
// only for a box. Code reading the dict has to look at kind first.
py::dict region_of(const GlobalResult& r) {
  const GlobalRegion& g = r.region;
  py::dict d;
  d["kind"] = g.kind == RegionKind::ball ? "ball" : g.kind == RegionKind::box ? "box" : "none";
  d["leading_positive"] = g.leading_positive;
  d["leading_minimum"] = g.leading_minimum;
  // The ball is |z| <= radius in the search's units z = x / unit.
  d["unit"] = array_of(g.unit.data(), static_cast<std::size_t>(r.a));
  if (g.kind == RegionKind::ball) {
    d["radius"] = g.radius;
    d["search_radius"] = g.search_radius;
    d["lower_bound"] = g.lower_bound;
  }
  if (g.kind == RegionKind::box) {
    py::list box;
    for (int k = 0; k < r.a; ++k)
      box.append(py::make_tuple(g.lo[static_cast<std::size_t>(k)], g.hi[static_cast<std::size_t>(k)]));
    d["box"] = box;
    d["box_given"] = g.box_given;
  }
  d["box_proven"] = g.box_proven;
  return d;
}

}  // namespace

// The properties are read-only, and minima, region and tally build new lists and dicts at each
// access, so changing one in Python leaves the result as it was.
void bind_global(py::module_& m) {
  py::class_<GlobalResult> cls(m, "GlobalResult", R"(What dfp.global_minima proved.

minima: the distinct certified minima, lowest F first (each a dict with x, fun, eigenvalues, kind, hits, shared_level); x and fun: the
lowest one (the global candidate). region: the region that provably holds
every minimiser (a ball from the leading form) or the box searched. success:
at least one minimum was certified and F was not shown unbounded below.)");
  cls.def_property_readonly("status", [](const GlobalResult& r) { return std::string(global_status_name(r.status)); });
  cls.def_property_readonly("success", [](const GlobalResult& r) { return global_exit_status(r) == 0; });
  cls.def_property_readonly("message", [](const GlobalResult& r) { return r.message; });
  cls.def_property_readonly("minima", [](const GlobalResult& r) {
    py::list out;
    for (const GlobalMinimum& g : r.minima) {
      py::dict d;
      // The array has kMaxVariables slots; only the first r.a belong to the problem.
      d["x"] = array_of(g.x.data(), static_cast<std::size_t>(r.a));
      d["fun"] = g.f;
      d["eigenvalues"] = array_of(g.eigenvalues.data(), static_cast<std::size_t>(r.a));
      d["kind"] = point_kind_name(g.kind);
      d["hits"] = g.hits;
      d["shared_level"] = g.shared_level;
      d["isolated"] = g.isolated;
      py::list points;
      for (const auto& point : g.points) points.append(array_of(point.data(), static_cast<std::size_t>(r.a)));
      d["points"] = points;
      out.append(d);
    }
    return out;
  });
  // Relies on the minima being sorted lowest first. With none certified the answer is None, since
  // there is no element 0 to read.
  cls.def_property_readonly("x", [](const GlobalResult& r) -> py::object {
    if (r.minima.empty()) return py::none();
    return array_of(r.minima[0].x.data(), static_cast<std::size_t>(r.a));
  });
  cls.def_property_readonly("fun", [](const GlobalResult& r) -> py::object {
    if (r.minima.empty()) return py::none();
    return py::float_(r.minima[0].f);
  });
  cls.def_property_readonly("region", &region_of);
  cls.def_property_readonly("starts", [](const GlobalResult& r) { return r.starts; });
  cls.def_property_readonly("tally", [](const GlobalResult& r) {
    py::dict d;
    d["minimum"] = r.tally.minimum;
    d["elsewhere"] = r.tally.elsewhere;
    d["not_certified"] = r.tally.not_certified;
    d["unbounded"] = r.tally.unbounded;
    d["skipped"] = r.tally.skipped;
    return d;
  });
  cls.def_property_readonly("unbounded", [](const GlobalResult& r) { return r.status == GlobalStatus::unbounded; });
  // None for every status but unbounded, so the stored array is not shown as a direction when the
  // search ended otherwise.
  cls.def_property_readonly("direction", [](const GlobalResult& r) -> py::object {
    if (r.status != GlobalStatus::unbounded) return py::none();
    return array_of(r.direction.data(), static_cast<std::size_t>(r.a));
  });
  cls.def("json", &global_json, "The answer as one JSON object (shortest round-trip numbers).");
  cls.def("__str__", &global_text);
  cls.def("__repr__", [](const GlobalResult& r) {
    return "dfp.GlobalResult(status=" + py::repr(py::str(global_status_name(r.status))).cast<std::string>() +
           ", minima=" + std::to_string(r.minima.size()) + ", starts=" + std::to_string(r.starts) + ")";
  });
  cls.def(py::pickle(&pickled, &unpickled));

  m.def(
      "_global_minima",
      [](py::handle f, py::handle box, py::handle starts, py::handle jobs, py::handle a, py::handle n) {
        // Comes first because the box is checked against the polynomial's number of variables. All
        // Python arguments are read here, while the GIL is still held.
        const Polynomial p = polynomial_of(f, a, n);
        GlobalOptions options;
        if (!box.is_none()) {
          options.has_box = true;
          options.box_lo = box_side(box, p.variables(), false);
          options.box_hi = box_side(box, p.variables(), true);
        }
        if (!starts.is_none()) options.starts = static_cast<int>(int_argument(starts, "starts", 1, kMaxStarts));
        // 0 means that no number was given and leaves the choice to global_search; a caller's own
        // number starts at 1.
        options.jobs = jobs.is_none() ? 0u : static_cast<unsigned>(int_argument(jobs, "jobs", 1, kMaxJobs));
        const Problem problem = problem_of(p);
        GlobalResult result;
        {
          // The search works on C++ values alone, so other Python threads may run meanwhile. The
          // inner block ends the release before the code below raises or returns, both of which
          // need the GIL; an exception from the search also takes it back on the way out.
          py::gil_scoped_release release;
          result = global_search(problem, options);
        }
        // Only these two statuses become a ValueError. Any other, unbounded included, is returned
        // as a result for the caller to inspect.
        if (result.status == GlobalStatus::invalid_arguments || result.status == GlobalStatus::region_not_proven)
          raise_value_error(result.message);
        return result;
      },
      "dfp.global_minima's work: f, box, starts, jobs, a, n, all positional.");
}

}  // namespace dfp::python
