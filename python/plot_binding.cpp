// dfp.plot's C++ half: one run with its path kept, drawn as dfp-solve --plot
// draws it (the level curves of the user's F, every descent, the refined
// point and the classification), optionally with the minima of a global search.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <dfp/certify.h>
#include <dfp/global.h>
#include <dfp/plot.h>

#include "bindings.h"

namespace dfp::python {

namespace {

// Points of the path kept for a picture; the rest are not drawn.
constexpr std::size_t kPlotMaxPath = 100000;

// Each descent's points with F in the user's sign: the start, then the point
// after every step.
struct Descents {
  std::vector<std::vector<PlotPoint>> paths;  // 0: the first descent; c: continuation c
  std::size_t kept = 0;
};

PlotPoint plot_point(const float* x, double f, int a) {
  PlotPoint p;
  for (int k = 0; k < a; ++k) p.x[static_cast<std::size_t>(k)] = x[k];
  p.f = f;
  return p;
}

bool finite_point(const PlotPoint& p, int a) {
  bool finite = std::isfinite(p.f);
  for (int k = 0; k < a; ++k) finite = finite && std::isfinite(p.x[static_cast<std::size_t>(k)]);
  return finite;
}

void keep(Descents& d, int descent, const PlotPoint& p, int a) {
  // A step that left the float range is not drawn.
  if (d.kept >= kPlotMaxPath || !finite_point(p, a)) return;
  if (d.paths.size() <= static_cast<std::size_t>(descent)) d.paths.resize(static_cast<std::size_t>(descent) + 1);
  d.paths[static_cast<std::size_t>(descent)].push_back(p);
  ++d.kept;
}

PlotInput input_of(const Run& run, const Descents& descents, const std::string& title) {
  const RunResult& r = run.result;
  const int a = r.a;
  const Polynomial& p = run.polynomial;
  PlotInput in;
  in.a = a;
  in.objective = [p](const double* x) { return p.value(x); };
  in.title = title;
  for (std::size_t c = 0; c < descents.paths.size(); ++c) {
    if (c == 0) {
      in.path = descents.paths[0];
      continue;
    }
    // A continuation is drawn from where the descent before it ended, so the
    // step off the saddle shows.
    std::vector<PlotPoint> line;
    const std::vector<PlotPoint>& before = in.continuations.empty() ? in.path : in.continuations.back();
    if (!before.empty()) line.push_back(before.back());
    line.insert(line.end(), descents.paths[c].begin(), descents.paths[c].end());
    if (!line.empty()) in.continuations.push_back(std::move(line));
  }
  if (r.certified) {
    in.refined = std::array<double, 3>{r.refined_x[0], r.refined_x[1], r.refined_x[2]};
    in.classification = kind_name(run);
    if (r.unbounded) in.classification += run.maximize ? ", F unbounded above" : ", F unbounded below";
  } else {
    in.classification = std::string("not certified (") + ending_name(r.ending) + ")";
  }
  return in;
}

}  // namespace

void bind_plot(py::module_& m) {
  m.def(
      "_plot",
      [](py::handle f, py::handle x0, double eps, py::handle max_steps, bool maximize, py::handle box,
         py::handle minima, py::handle title, py::handle a, py::handle n) {
        const Polynomial p = polynomial_of(f, a, n);
        const int vars = p.variables();
        const auto start = start_of(x0, vars, "x0");
        const RunSettings settings = run_settings(eps, max_steps, true, maximize);
        std::optional<std::array<double, 4>> plot_box;
        if (!box.is_none()) {
          if (vars != 2) raise_value_error("box is for pictures of two variables");
          const auto b = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(box);
          if (!b || b.ndim() != 2 || b.shape(0) != 2 || b.shape(1) != 2)
            raise_value_error("box must be [(x0min, x0max), (x1min, x1max)]");
          plot_box = std::array<double, 4>{b.data()[0], b.data()[1], b.data()[2], b.data()[3]};
          // A box the picture refuses is refused before the run.
          PlotInput probe;
          probe.a = vars;
          probe.objective = [](const double*) { return 0.0; };
          probe.path.push_back(plot_point(start.data(), 0, vars));
          probe.box = plot_box;
          if (const Status s = check_plot_input(probe); !s) raise_status(s);
        }
        std::vector<PlotMinimum> marks;
        if (!minima.is_none()) {
          if (!py::isinstance<GlobalResult>(minima)) raise_value_error("minima must be a dfp.GlobalResult");
          const GlobalResult& g = minima.cast<const GlobalResult&>();
          if (g.a != vars) raise_value_error("minima are of another number of variables");
          for (const GlobalMinimum& q : g.minima) marks.push_back(PlotMinimum{q.x, q.f});
        }
        std::string name;
        if (!title.is_none()) name = py::str(title).cast<std::string>();
        else if (py::isinstance<py::str>(f)) name = f.cast<std::string>();
        else name = p.text();

        std::string svg;
        Status drawn;
        Run run;
        {
        py::gil_scoped_release release;
        Descents descents;
        const double sign = maximize ? -1.0 : 1.0;
        int last = -1;
        run = run_one(p, start, settings, [&](const StepReport& step) {
          if (step.continuation != last) keep(descents, step.continuation, plot_point(step.start, sign * step.f0, vars), vars);
          last = step.continuation;
          keep(descents, step.continuation, plot_point(step.x, sign * step.f1, vars), vars);
        });
        // A descent that took no step is drawn at where it started, with F in double.
        const auto at = [&](const std::array<float, kMaxVariables>& x) {
          double d[kMaxVariables] = {};
          for (int k = 0; k < vars; ++k) d[k] = x[static_cast<std::size_t>(k)];
          return plot_point(x.data(), p.value(d), vars);
        };
        if (descents.paths.empty() || descents.paths[0].empty()) keep(descents, 0, at(start), vars);
        for (int c = 1; c <= run.result.continuations; ++c)
          if (descents.paths.size() <= static_cast<std::size_t>(c) || descents.paths[static_cast<std::size_t>(c)].empty())
            keep(descents, c, at(run.result.continuation_starts[static_cast<std::size_t>(c - 1)]), vars);
        PlotInput in = input_of(run, descents, name);
        in.box = plot_box;
        in.minima = marks;
        drawn = render_svg(in, svg);
        }
        if (!drawn) raise_status(drawn);
        return py::make_tuple(py::str(svg), py::cast(std::move(run)));
      },
      "dfp.plot's work: f, x0, eps, max_steps, maximize, box, minima, title, a, n, all positional.");
}

}  // namespace dfp::python
