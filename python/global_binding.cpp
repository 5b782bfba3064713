// dfp.global_minima: the global search, with what it proved.
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <dfp/certify.h>
#include <dfp/global.h>

#include "bindings.h"

namespace dfp::python {

namespace {

// Pickled as the bytes of these records: the same build reads them back;
// anything else is refused rather than trusted.
static_assert(std::is_trivially_copyable_v<GlobalMinimum> && std::is_trivially_copyable_v<GlobalRegion> &&
              std::is_trivially_copyable_v<RunTally>);
static_assert(std::is_standard_layout_v<GlobalMinimum> && std::is_standard_layout_v<GlobalRegion>);
constexpr int kPickleVersion = 1;

template <typename T>
py::bytes bytes_of(const T& value) {
  return py::bytes(std::string(reinterpret_cast<const char*>(&value), sizeof(T)));
}

// Reads a T back from bytes after checking the int fields at `enums` lie in
// 0..limit and the bools at `bools` are 0 or 1 (an enumeration or a bool read
// from bytes must hold one of its values).
template <typename T>
T value_of(py::handle b, std::initializer_list<std::pair<std::size_t, int>> enums,
           std::initializer_list<std::size_t> bools = {}) {
  if (!py::isinstance<py::bytes>(b)) raise_value_error("not a pickled dfp.GlobalResult");
  const std::string bytes = b.cast<std::string>();
  if (bytes.size() != sizeof(T)) raise_value_error("not a pickled dfp.GlobalResult of this build");
  for (const auto& [offset, limit] : enums) {
    int v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    if (v < 0 || v > limit) raise_value_error("not a pickled dfp.GlobalResult: bad fields");
  }
  for (const std::size_t offset : bools)
    if (static_cast<unsigned char>(bytes[offset]) > 1) raise_value_error("not a pickled dfp.GlobalResult: bad fields");
  static_assert(sizeof(bool) == 1);
  T value;
  std::memcpy(reinterpret_cast<unsigned char*>(&value), bytes.data(), sizeof(T));
  return value;
}

py::tuple pickled(const GlobalResult& r) {
  py::list minima;
  for (const GlobalMinimum& m : r.minima) minima.append(bytes_of(m));
  return py::make_tuple(kPickleVersion, static_cast<int>(r.status), r.message, r.a, r.n, bytes_of(r.region), r.starts,
                        bytes_of(r.tally), minima, r.shared_level, array_of(r.direction.data(), r.direction.size()),
                        r.unbounded_from_leading_form);
}

GlobalResult unpickled(const py::tuple& s) {
  if (s.size() != 12 || !py::isinstance<py::int_>(s[0]) || s[0].cast<int>() != kPickleVersion)
    raise_value_error("not a pickled dfp.GlobalResult of this version");
  GlobalResult r;
  const int status = s[1].cast<int>();
  if (status < 0 || status > static_cast<int>(GlobalStatus::invalid_arguments))
    raise_value_error("not a pickled dfp.GlobalResult: bad fields");
  r.status = static_cast<GlobalStatus>(status);
  r.message = s[2].cast<std::string>();
  r.a = s[3].cast<int>();
  r.n = s[4].cast<int>();
  if (!layout_supported(r.n, r.a)) raise_value_error("not a pickled dfp.GlobalResult: bad fields");
  static_assert(sizeof(RegionKind) == sizeof(int) && sizeof(PointKind) == sizeof(int));
  r.region = value_of<GlobalRegion>(s[5], {{offsetof(GlobalRegion, kind), static_cast<int>(RegionKind::box)}},
                                    {offsetof(GlobalRegion, leading_positive), offsetof(GlobalRegion, leading_negative)});
  r.starts = s[6].cast<int>();
  r.tally = value_of<RunTally>(s[7], {});
  for (const py::handle m : s[8].cast<py::list>())
    r.minima.push_back(value_of<GlobalMinimum>(m, {{offsetof(GlobalMinimum, kind), static_cast<int>(PointKind::invalid)}},
                                                {offsetof(GlobalMinimum, shared_level)}));
  r.shared_level = s[9].cast<int>();
  const auto d = s[10].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
  if (d.size() != kMaxVariables) raise_value_error("not a pickled dfp.GlobalResult: bad fields");
  for (int k = 0; k < kMaxVariables; ++k) r.direction[static_cast<std::size_t>(k)] = d.data()[k];
  r.unbounded_from_leading_form = s[11].cast<bool>();
  return r;
}

std::array<double, kMaxVariables> box_side(py::handle box, int a, bool high) {
  std::array<double, kMaxVariables> out{};
  const auto b = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(box);
  if (!b || b.ndim() != 2 || b.shape(0) != a || b.shape(1) != 2)
    raise_value_error("box must hold (lo, hi) for each of the " + std::to_string(a) + " variables");
  for (int k = 0; k < a; ++k) out[static_cast<std::size_t>(k)] = b.data()[2 * k + (high ? 1 : 0)];
  return out;
}

py::dict region_of(const GlobalResult& r) {
  const GlobalRegion& g = r.region;
  py::dict d;
  d["kind"] = g.kind == RegionKind::ball ? "ball" : g.kind == RegionKind::box ? "box" : "none";
  d["leading_positive"] = g.leading_positive;
  d["leading_minimum"] = g.leading_minimum;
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
  }
  return d;
}

}  // namespace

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
      d["x"] = array_of(g.x.data(), static_cast<std::size_t>(r.a));
      d["fun"] = g.f;
      d["eigenvalues"] = array_of(g.eigenvalues.data(), static_cast<std::size_t>(r.a));
      d["kind"] = point_kind_name(g.kind);
      d["hits"] = g.hits;
      d["shared_level"] = g.shared_level;
      out.append(d);
    }
    return out;
  });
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
        const Polynomial p = polynomial_of(f, a, n);
        GlobalOptions options;
        if (!box.is_none()) {
          options.has_box = true;
          options.box_lo = box_side(box, p.variables(), false);
          options.box_hi = box_side(box, p.variables(), true);
        }
        if (!starts.is_none()) options.starts = static_cast<int>(int_argument(starts, "starts", 1, kMaxStarts));
        options.jobs = jobs.is_none() ? 0u : static_cast<unsigned>(int_argument(jobs, "jobs", 1, kMaxJobs));
        const Problem problem = problem_of(p);
        GlobalResult result;
        {
          py::gil_scoped_release release;
          result = global_search(problem, options);
        }
        if (result.status == GlobalStatus::invalid_arguments || result.status == GlobalStatus::region_not_proven)
          raise_value_error(result.message);
        return result;
      },
      "dfp.global_minima's work: f, box, starts, jobs, a, n, all positional.");
}

}  // namespace dfp::python
