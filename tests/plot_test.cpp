// The picture library: what the SVG shows, read back from the SVG itself.
//
// A small XML reader turns the text into elements; the axes' ticks give the
// map from pixels back to data, so every check below compares the drawing
// with the input or with F evaluated here, never with the writer's own numbers.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dfp/plot.h>

#include "../plot/plot_text.h"

namespace {

using dfp::PlotInput;
using dfp::PlotPoint;
using Vec3 = std::array<double, 3>;
using Pixel = std::array<double, 2>;

// ---------------------------------------------------------------------------
// Fixtures

double himmelblau(const double* x) {
  const double a = x[0] * x[0] + x[1] - 11, b = x[0] + x[1] * x[1] - 7;
  return a * a + b * b;
}

// A quartic in three variables, bounded below, with one basin near (0.75, -0.6, 0.15).
double quartic3(const double* x) {
  const double a = x[0] - 1, b = x[1] + 0.5, c = x[1] - 1;
  return a * a * a * a + b * b * c * c + x[2] * x[2] + x[0] * x[1] + 0.5 * x[1] * x[2];
}

PlotPoint point(double x0, double x1, double x2 = 0) { return PlotPoint{{x0, x1, x2}, 0}; }

// Himmelblau from the origin towards its minimum (3, 2); the end is kept
// apart from the refined point so that both markers show.
PlotInput himmelblau_input() {
  PlotInput in;
  in.a = 2;
  in.objective = himmelblau;
  in.title = "(x0^2+x1-11)^2+(x0+x1^2-7)^2";
  in.path = {point(0, 0), point(1.6, 2.5), point(2.7, 2.3), point(3.05, 1.95), point(2.9, 2.1)};
  for (auto& p : in.path) p.f = himmelblau(p.x.data());
  in.refined = Vec3{3, 2, 0};
  in.classification = "strict minimum";
  return in;
}

// The same with a continuation from the saddle near (-0.128, -1.954) and the
// other three minima of a global search.
PlotInput himmelblau_full_input() {
  PlotInput in = himmelblau_input();
  in.continuations = {{point(-0.127961, -1.95371), point(-1.5, -2.6), point(-3.0, -3.2), point(-3.5, -3.3)}};
  in.minima = {{{-2.805118, 3.131312, 0}, 0}, {{-3.779310, -3.283186, 0}, 0}, {{3.584428, -1.848126, 0}, 0}};
  return in;
}

// Rosenbrock's function from (-1.2, 1) along a path down its valley: F spans
// 0 .. about 700 over the box, its low levels are thin bananas.
double rosenbrock(const double* x) {
  const double a = x[1] - x[0] * x[0], b = 1 - x[0];
  return 100 * a * a + b * b;
}

PlotInput rosenbrock_input() {
  PlotInput in;
  in.a = 2;
  in.objective = rosenbrock;
  in.title = "100*(x1-x0^2)^2+(1-x0)^2";
  in.path = {point(-1.2, 1), point(-1.03, 1.07), point(-0.3, 0.05), point(0.5, 0.25), point(0.95, 0.9)};
  for (auto& p : in.path) p.f = rosenbrock(p.x.data());
  in.refined = Vec3{1, 1, 0};
  in.classification = "strict minimum";
  return in;
}

// The six-hump camel's picture of a global search: its six minima, the two
// least of equal F both global.
double camel(const double* x) {
  const double u = x[0] * x[0], v = x[1] * x[1];
  return (4 - 2.1 * u + u * u / 3) * u + x[0] * x[1] + (-4 + 4 * v) * v;
}

PlotInput camel_search_input() {
  PlotInput in;
  in.a = 2;
  in.objective = camel;
  in.title = "camel";
  in.box = std::array<double, 4>{-2.2, 2.2, -1.2, 1.2};
  const double m[6][2] = {{-0.0898420131, 0.712656403}, {0.0898420131, -0.712656403}, {-1.703606715, 0.7960835687},
                          {1.703606715, -0.7960835687}, {-1.607104753, -0.5686514549}, {1.607104753, 0.5686514549}};
  for (int k = 0; k < 6; ++k) {
    const Vec3 x{m[k][0], m[k][1], 0};
    in.minima.push_back({x, camel(x.data()), k < 2});
  }
  in.classification = "6 certified minima";
  return in;
}

PlotInput quartic3_input() {
  PlotInput in;
  in.a = 3;
  in.objective = quartic3;
  in.title = "(x0-1)^4 + (x1+0.5)^2*(x1-1)^2 + x2^2 + x0*x1 + 0.5*x1*x2";
  in.path = {point(0, 0, 0), point(0.6, -0.4, 0.2), point(0.9, -0.7, 0.3), point(0.75, -0.62, 0.16)};
  in.refined = Vec3{0.76, -0.6, 0.15};
  in.classification = "strict minimum";
  return in;
}

std::string render(const PlotInput& in) {
  std::string svg;
  const dfp::Status err = dfp::render_svg(in, svg);
  EXPECT_TRUE(err.ok()) << err.message;
  return svg;
}

// ---------------------------------------------------------------------------
// A small XML reader: elements with attributes and their direct text.

struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  int parent = -1;
  std::vector<int> children;

  std::string attr(const std::string& key) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? std::string() : it->second;
  }
  double num(const std::string& key) const { return std::strtod(attr(key).c_str(), nullptr); }
  bool has_class(const std::string& c) const {
    std::istringstream words(attr("class"));
    for (std::string w; words >> w;)
      if (w == c) return true;
    return false;
  }
};

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t end = s.find(';', i);
    const std::string ent = s.substr(i + 1, end - i - 1);
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else ADD_FAILURE() << "unknown entity " << ent;
    i = end;
  }
  return out;
}

std::vector<Element> parse_xml(const std::string& s) {
  std::vector<Element> doc(1);  // doc[0]: the document itself
  doc[0].name = "#document";
  int cur = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      const std::size_t next = s.find('<', i);
      doc[cur].text += unescape(s.substr(i, next - i));
      i = next;
      continue;
    }
    if (s.compare(i, 2, "<?") == 0) {
      i = s.find("?>", i) + 2;
      continue;
    }
    if (s.compare(i, 2, "</") == 0) {
      const std::size_t end = s.find('>', i);
      EXPECT_EQ(s.substr(i + 2, end - i - 2), doc[cur].name) << "mismatched end tag";
      cur = doc[cur].parent;
      i = end + 1;
      continue;
    }
    Element e;
    e.parent = cur;
    std::size_t j = i + 1;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != '>' && s[j] != '/') ++j;
    e.name = s.substr(i + 1, j - i - 1);
    bool closed = false;
    while (true) {
      while (std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      if (s[j] == '/') {
        closed = true;
        j += 2;
        break;
      }
      if (s[j] == '>') {
        ++j;
        break;
      }
      const std::size_t eq = s.find('=', j);
      const std::string key = s.substr(j, eq - j);
      const char quote = s[eq + 1];
      const std::size_t close = s.find(quote, eq + 2);
      e.attrs[key] = unescape(s.substr(eq + 2, close - eq - 2));
      j = close + 1;
    }
    const int id = int(doc.size());
    doc[cur].children.push_back(id);
    doc.push_back(std::move(e));
    if (!closed) cur = id;
    i = j;
  }
  EXPECT_EQ(cur, 0) << "unclosed element";
  return doc;
}

// Elements below `root` (in document order) that satisfy pred.
std::vector<const Element*> find(const std::vector<Element>& doc, int root,
                                 const std::function<bool(const Element&)>& pred) {
  std::vector<const Element*> out;
  std::function<void(int)> walk = [&](int k) {
    for (int c : doc[k].children) {
      if (pred(doc[c])) out.push_back(&doc[c]);
      walk(c);
    }
  };
  walk(root);
  return out;
}

std::vector<const Element*> by_class(const std::vector<Element>& doc, int root, const std::string& cls) {
  return find(doc, root, [&](const Element& e) { return e.has_class(cls); });
}

int index_of(const std::vector<Element>& doc, const Element* e) { return int(e - doc.data()); }

std::vector<Pixel> points_of(const Element& e) {
  std::vector<Pixel> out;
  std::istringstream in(e.attr("points"));
  for (std::string pair; in >> pair;) {
    const std::size_t comma = pair.find(',');
    out.push_back({std::strtod(pair.substr(0, comma).c_str(), nullptr),
                   std::strtod(pair.substr(comma + 1).c_str(), nullptr)});
  }
  return out;
}

Pixel translation_of(const Element& e) {
  const std::string t = e.attr("transform");
  Pixel p{NAN, NAN};
  std::sscanf(t.c_str(), "translate(%lf,%lf)", &p[0], &p[1]);
  return p;
}

// The axes of one panel, as drawn: a linear map per axis fitted to the first
// and last tick (the pixel position of the tick mark and the value its label prints).
struct Axes {
  double ax = 0, bx = 1, ay = 0, by = 1;  // pixel = a + b * value
  int u = 0, v = 1, fixed = -1;
  double fixed_value = 0;
  Pixel to_pixel(double x, double y) const { return {ax + bx * x, ay + by * y}; }
  Pixel to_data(const Pixel& p) const { return {(p[0] - ax) / bx, (p[1] - ay) / by}; }
};

Axes axes_of(const std::vector<Element>& doc, const Element* panel) {
  const int root = index_of(doc, panel);
  Axes axes;
  axes.u = std::atoi(panel->attr("data-u").c_str());
  axes.v = std::atoi(panel->attr("data-v").c_str());
  axes.fixed = std::atoi(panel->attr("data-fixed").c_str());
  axes.fixed_value = panel->num("data-fixed-value");
  for (const char* dir : {"x", "y"}) {
    const bool x = dir[0] == 'x';
    std::vector<const Element*> ticks, labels;
    for (const Element* e : by_class(doc, root, dir)) {
      if (e->has_class("tick")) ticks.push_back(e);
      if (e->has_class("tick-label")) labels.push_back(e);
    }
    EXPECT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks.size(), labels.size());
    if (ticks.size() < 2 || ticks.size() != labels.size()) continue;
    const double p0 = ticks.front()->num(x ? "x1" : "y1"), p1 = ticks.back()->num(x ? "x1" : "y1");
    const double v0 = std::strtod(labels.front()->text.c_str(), nullptr);
    const double v1 = std::strtod(labels.back()->text.c_str(), nullptr);
    const double b = (p1 - p0) / (v1 - v0);
    (x ? axes.bx : axes.by) = b;
    (x ? axes.ax : axes.ay) = p0 - b * v0;
  }
  return axes;
}

std::vector<const Element*> panels_of(const std::vector<Element>& doc) { return by_class(doc, 0, "panel"); }

// The pixel rectangle of a panel, from its frame.
struct PixelRect {
  double x0, y0, x1, y1;
};
PixelRect rect_of(const std::vector<Element>& doc, const Element* panel) {
  const auto frames = by_class(doc, index_of(doc, panel), "frame");
  EXPECT_EQ(frames.size(), 1u);
  const Element& f = *frames.at(0);
  return {f.num("x"), f.num("y"), f.num("x") + f.num("width"), f.num("y") + f.num("height")};
}

double distance(const Pixel& p, const Pixel& q) { return std::hypot(p[0] - q[0], p[1] - q[1]); }

// ---------------------------------------------------------------------------
// Files and programs

std::filesystem::path temp_file(const std::string& suffix) {
  static int counter = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("dfp_plot_") + info->name() + "_" + std::to_string(getpid()) + "_" +
                     std::to_string(counter++) + suffix;
  std::replace(name.begin(), name.end(), '/', '_');
  return std::filesystem::temp_directory_path() / name;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Exit status of xmllint --noout on the text (0: well-formed).
int xmllint_status(const std::string& svg) {
  const auto file = temp_file(".svg");
  write_file(file, svg);
  const std::string cmd = "xmllint --noout '" + file.string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  std::filesystem::remove(file);
  return status;
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t k = (std::size_t(y) * width + x) * 4;
    return {rgba[k], rgba[k + 1], rgba[k + 2]};
  }
};

// The picture as rsvg-convert paints it on white.
Image rasterise(const std::string& svg) {
  const auto in = temp_file(".svg"), out = temp_file(".png");
  write_file(in, svg);
  const std::string cmd = "rsvg-convert -b white -o '" + out.string() + "' '" + in.string() + "'";
  Image img;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, out.string().c_str())) {
    png.format = PNG_FORMAT_RGBA;
    img.rgba.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, img.rgba.data(), 0, nullptr)) {
      img.width = int(png.width);
      img.height = int(png.height);
    }
  }
  png_image_free(&png);
  EXPECT_GT(img.width, 0) << "could not read " << out;
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return img;
}

std::array<int, 3> rgb(const char* hex) {
  const unsigned v = unsigned(std::strtoul(hex + 1, nullptr, 16));
  return {int(v >> 16), int((v >> 8) & 255), int(v & 255)};
}

double colour_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return std::sqrt(double((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                          (a[2] - b[2]) * (a[2] - b[2])));
}

// The least colour distance to `c` among the pixels within `radius` of p.
double nearest_colour(const Image& img, const Pixel& p, const std::array<int, 3>& c, int radius) {
  double best = 1e9;
  const int x = int(std::floor(p[0])), y = int(std::floor(p[1]));
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx)
      if (x + dx >= 0 && y + dy >= 0 && x + dx < img.width && y + dy < img.height)
        best = std::min(best, colour_distance(img.at(x + dx, y + dy), c));
  return best;
}

// ---------------------------------------------------------------------------
// Well-formed, self-contained, reproducible

struct NamedInput {
  const char* name;
  std::function<PlotInput()> make;
};

const NamedInput kInputs[] = {
    {"himmelblau", himmelblau_input},
    {"himmelblau with continuation and minima", himmelblau_full_input},
    {"quartic in three variables", quartic3_input},
    {"path of one point",
     [] {
       PlotInput in = himmelblau_input();
       in.path = {point(3, 2)};
       in.refined.reset();
       return in;
     }},
    {"three variables, path of one point, no refined point",
     [] {
       PlotInput in = quartic3_input();
       in.path = {point(0.5, -0.5, 0.25)};
       in.refined.reset();
       return in;
     }},
};

TEST(PlotSvg, XmllintAcceptsEveryPicture) {
  for (const auto& c : kInputs) {
    const std::string svg = render(c.make());
    EXPECT_EQ(xmllint_status(svg), 0) << c.name;
  }
}

TEST(PlotSvg, NeedsNothingOutside) {
  for (const auto& c : kInputs) {
    const std::string svg = render(c.make());
    for (const char* banned : {"<script", "href", "@import", "url(", "@font-face", "<image", "<foreignObject"})
      EXPECT_EQ(svg.find(banned), std::string::npos) << c.name << ": " << banned;
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\"", 0), 0u) << c.name;
    EXPECT_NE(svg.find("version=\"1.1\""), std::string::npos) << c.name;
  }
}

TEST(PlotSvg, SameInputSameBytesAcrossCallsAndThreads) {
  for (const auto& c : kInputs) {
    const PlotInput in = c.make();
    const std::string first = render(in);
    std::vector<std::string> out(4);
    std::vector<std::thread> threads;
    for (auto& s : out) threads.emplace_back([&in, &s] { dfp::render_svg(in, s); });
    for (auto& t : threads) t.join();
    for (const auto& s : out) EXPECT_TRUE(s == first) << c.name;
  }
}

TEST(PlotSvg, BytesDoNotDependOnTheLocale) {
  const PlotInput in = himmelblau_full_input();
  const std::string before = render(in);
  std::ostringstream stream;
  // A global locale with a decimal comma, where the system has one.
  for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8"}) {
    try {
      const std::locale saved = std::locale::global(std::locale(name));
      const std::string during = render(in);
      std::locale::global(saved);
      EXPECT_TRUE(during == before) << name;
    } catch (const std::runtime_error&) {
      // not installed here
    }
  }
  ASSERT_TRUE(dfp::write_svg(stream, in).ok());
  EXPECT_TRUE(stream.str() == before);
}

// ---------------------------------------------------------------------------
// The geometry: path, markers and panels read back through the axes

// The projection of the input points onto a panel, in pixels by the drawn axes.
std::vector<Pixel> expected_pixels(const Axes& axes, const std::vector<PlotPoint>& pts) {
  std::vector<Pixel> out;
  for (const auto& p : pts) out.push_back(axes.to_pixel(p.x[axes.u], p.x[axes.v]));
  return out;
}

constexpr double kHalfPixel = 0.5;

TEST(PlotSvg, PathVerticesMapBackToTheInputPoints) {
  for (const auto& c : kInputs) {
    const PlotInput in = c.make();
    const auto doc = parse_xml(render(in));
    const auto panels = panels_of(doc);
    ASSERT_EQ(panels.size(), in.a == 2 ? 1u : 3u) << c.name;
    const auto frames = dfp::plot_panels(in);
    for (std::size_t k = 0; k < panels.size(); ++k) {
      const Axes axes = axes_of(doc, panels[k]);
      const auto paths = by_class(doc, index_of(doc, panels[k]), "path");
      ASSERT_EQ(paths.size(), 1u) << c.name;
      const auto drawn = points_of(*paths[0]);
      const auto want = expected_pixels(axes, in.path);
      ASSERT_EQ(drawn.size(), want.size()) << c.name;
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_LE(distance(drawn[i], want[i]), kHalfPixel) << c.name << " panel " << k << " point " << i;
        // The exposed frame agrees with the drawn axes.
        const auto back = frames[k].frame.from_pixel(drawn[i][0], drawn[i][1]);
        const Pixel again = axes.to_pixel(back[0], back[1]);
        EXPECT_LE(distance(again, drawn[i]), kHalfPixel) << c.name;
      }
      for (std::size_t m = 0; m < in.continuations.size(); ++m) {
        const auto conts = find(doc, index_of(doc, panels[k]), [&](const Element& e) {
          return e.has_class("continuation") && e.attr("data-index") == std::to_string(m);
        });
        ASSERT_EQ(conts.size(), 1u);
        const auto cd = points_of(*conts[0]);
        const auto cw = expected_pixels(axes, in.continuations[m]);
        ASSERT_EQ(cd.size(), cw.size());
        for (std::size_t i = 0; i < cw.size(); ++i) EXPECT_LE(distance(cd[i], cw[i]), kHalfPixel);
      }
    }
  }
}

TEST(PlotSvg, MarkersSitAtStartEndRefinedAndMinima) {
  for (const auto& c : kInputs) {
    const PlotInput in = c.make();
    const auto doc = parse_xml(render(in));
    for (const Element* panel : panels_of(doc)) {
      const Axes axes = axes_of(doc, panel);
      const int root = index_of(doc, panel);
      auto check = [&](const char* kind, const std::vector<Vec3>& where) {
        const auto found = find(doc, root, [&](const Element& e) { return e.has_class("marker") && e.has_class(kind); });
        ASSERT_EQ(found.size(), where.size()) << c.name << ": " << kind;
        for (std::size_t i = 0; i < where.size(); ++i) {
          const Pixel want = axes.to_pixel(where[i][axes.u], where[i][axes.v]);
          EXPECT_LE(distance(translation_of(*found[i]), want), kHalfPixel) << c.name << ": " << kind;
        }
      };
      check("start", {in.path.front().x});
      check("end", {in.path.back().x});
      check("refined", in.refined ? std::vector<Vec3>{*in.refined} : std::vector<Vec3>{});
      std::vector<Vec3> minima;
      for (const auto& m : in.minima) minima.push_back(m.x);
      check("minimum", minima);
      // Every path point carries a dot numbered by its step.
      const auto steps = find(doc, root, [](const Element& e) { return e.name == "circle" && e.has_class("step"); });
      ASSERT_EQ(steps.size(), in.path.size());
      for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i]->attr("data-step"), std::to_string(i));
        const Pixel want = axes.to_pixel(in.path[i].x[axes.u], in.path[i].x[axes.v]);
        EXPECT_LE(distance({steps[i]->num("cx"), steps[i]->num("cy")}, want), kHalfPixel);
      }
    }
  }
}

TEST(PlotSvg, ThreeVariablesGiveThreeSlicesThroughTheRefinedPoint) {
  const PlotInput in = quartic3_input();
  const auto doc = parse_xml(render(in));
  const auto panels = panels_of(doc);
  ASSERT_EQ(panels.size(), 3u);
  const int want[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};  // u, v, fixed
  for (int k = 0; k < 3; ++k) {
    const Axes axes = axes_of(doc, panels[k]);
    EXPECT_EQ(axes.u, want[k][0]);
    EXPECT_EQ(axes.v, want[k][1]);
    EXPECT_EQ(axes.fixed, want[k][2]);
    EXPECT_EQ(axes.fixed_value, (*in.refined)[want[k][2]]);
    EXPECT_FALSE(by_class(doc, index_of(doc, panels[k]), "level").empty());
  }
  // Without a refined point the slices go through the last path point.
  PlotInput last = in;
  last.refined.reset();
  const auto doc2 = parse_xml(render(last));
  for (const Element* p : panels_of(doc2)) {
    const Axes axes = axes_of(doc2, p);
    EXPECT_EQ(axes.fixed_value, in.path.back().x[axes.fixed]);
  }
}

TEST(PlotSvg, AutomaticBoxHoldsEveryPointWithAMargin) {
  for (const auto& c : kInputs) {
    const PlotInput in = c.make();
    const auto doc = parse_xml(render(in));
    for (const Element* panel : panels_of(doc)) {
      const Axes axes = axes_of(doc, panel);
      const PixelRect r = rect_of(doc, panel);
      auto inside = [&](const Vec3& x) {
        const Pixel p = axes.to_pixel(x[axes.u], x[axes.v]);
        EXPECT_GT(p[0], r.x0 + 10) << c.name;
        EXPECT_LT(p[0], r.x1 - 10) << c.name;
        EXPECT_GT(p[1], r.y0 + 10) << c.name;
        EXPECT_LT(p[1], r.y1 - 10) << c.name;
      };
      for (const auto& p : in.path) inside(p.x);
      for (const auto& cont : in.continuations)
        for (const auto& p : cont) inside(p.x);
      if (in.refined) inside(*in.refined);
      for (const auto& m : in.minima) inside(m.x);
    }
  }
}

TEST(PlotSvg, GivenBoxClipsThePathAtItsBorder) {
  PlotInput in = himmelblau_input();
  in.box = std::array<double, 4>{0, 2, 0, 2};
  in.path = {point(1, 1), point(3, 1), point(3, 3), point(1.5, 1.5)};
  in.refined.reset();
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  const Axes axes = axes_of(doc, panels_of(doc).at(0));
  // The ticks span the box: the corners map onto the frame.
  const PixelRect r = rect_of(doc, panels_of(doc)[0]);
  EXPECT_LE(distance(axes.to_pixel(0, 0), {r.x0, r.y1}), kHalfPixel);
  EXPECT_LE(distance(axes.to_pixel(2, 2), {r.x1, r.y0}), kHalfPixel);
  // (1,1)-(3,1) leaves at (2,1); (3,3)-(1.5,1.5) comes back at (2,2).
  const std::vector<std::vector<Pixel>> want = {{axes.to_pixel(1, 1), axes.to_pixel(2, 1)},
                                                {axes.to_pixel(2, 2), axes.to_pixel(1.5, 1.5)}};
  const auto pieces = by_class(doc, 0, "path");
  ASSERT_EQ(pieces.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    const auto got = points_of(*pieces[k]);
    ASSERT_EQ(got.size(), want[k].size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_LE(distance(got[i], want[k][i]), kHalfPixel);
  }
  // Points outside the box get no dot and no marker.
  EXPECT_EQ(by_class(doc, 0, "step").size(), 2u);
  EXPECT_EQ(by_class(doc, 0, "end").size(), 1u);
  EXPECT_EQ(by_class(doc, 0, "start").size(), 1u);
}

// ---------------------------------------------------------------------------
// Level curves: on their level, complete, labelled, spread over the range

// Largest |d2F/du2|, |d2F/dv2| and |grad F| over a panel's box, by central
// differences on a fine sample.
struct Bounds {
  double second = 0, gradient = 0;
};

Bounds bounds_on(const std::function<double(double, double)>& F, double u0, double u1, double v0, double v1) {
  Bounds b;
  const int n = 160;
  const double hu = (u1 - u0) * 1e-4, hv = (v1 - v0) * 1e-4;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double u = u0 + (u1 - u0) * i / n, v = v0 + (v1 - v0) * j / n;
      const double f = F(u, v);
      const double fuu = (F(u + hu, v) - 2 * f + F(u - hu, v)) / (hu * hu);
      const double fvv = (F(u, v + hv) - 2 * f + F(u, v - hv)) / (hv * hv);
      const double fu = (F(u + hu, v) - F(u - hu, v)) / (2 * hu), fv = (F(u, v + hv) - F(u, v - hv)) / (2 * hv);
      b.second = std::max({b.second, std::fabs(fuu), std::fabs(fvv)});
      b.gradient = std::max(b.gradient, std::hypot(fu, fv));
    }
  // The sample may miss the largest values between its points.
  b.second *= 1.2;
  b.gradient *= 1.2;
  return b;
}

// The error of F sampled every kPlotSampleStride nodes (spacing H = stride * h)
// and interpolated by cubics in u, then v: a 4-point Lagrange cubic errs by at
// most (9/16)/24 H^4 |d4F| inside its middle interval, and interpolating the
// u-errors in v scales them by at most the weights' magnitude sum, 11/9 at the
// thirds. |d4F| along each axis comes from fourth differences on a sample.
double cubic_bound(const std::function<double(double, double)>& F, const Pixel& lo, const Pixel& hi, double h) {
  const double H = dfp::kPlotSampleStride * h;
  const double su = (hi[0] - lo[0]) / 50, sv = (hi[1] - lo[1]) / 50;
  double m4u = 0, m4v = 0;
  for (int j = 0; j <= 40; ++j)
    for (int i = 0; i <= 40; ++i) {
      const double u = lo[0] + (hi[0] - lo[0]) * i / 40, v = lo[1] + (hi[1] - lo[1]) * j / 40;
      auto d4 = [&](double du, double dv) {
        return (F(u - 2 * du, v - 2 * dv) - 4 * F(u - du, v - dv) + 6 * F(u, v) - 4 * F(u + du, v + dv) +
                F(u + 2 * du, v + 2 * dv));
      };
      m4u = std::max(m4u, std::fabs(d4(su, 0)) / std::pow(su, 4));
      m4v = std::max(m4v, std::fabs(d4(0, sv)) / std::pow(sv, 4));
    }
  return 9.0 / 16 / 24 * std::pow(H, 4) * (m4v + 11.0 / 9 * m4u) * 1.2 + 1e-12;
}

struct Level {
  double value;
  std::vector<std::vector<Pixel>> curves;
};

std::vector<Level> levels_of(const std::vector<Element>& doc, const Element* panel) {
  std::vector<Level> out;
  for (const Element* g : by_class(doc, index_of(doc, panel), "level")) {
    Level l{g->num("data-level"), {}};
    for (const Element* c : by_class(doc, index_of(doc, g), "level-curve")) l.curves.push_back(points_of(*c));
    out.push_back(std::move(l));
  }
  return out;
}

// F on a panel's slice, evaluated here.
std::function<double(double, double)> slice_of(const PlotInput& in, const Axes& axes) {
  return [&in, axes](double u, double v) {
    double x[3] = {0, 0, 0};
    if (axes.fixed >= 0) x[axes.fixed] = axes.fixed_value;
    x[axes.u] = u;
    x[axes.v] = v;
    return in.objective(x);
  };
}

TEST(PlotSvg, LevelCurveVerticesLieOnTheirLevel) {
  for (auto make : {himmelblau_full_input, quartic3_input, rosenbrock_input}) {
    const PlotInput in = make();
    const auto doc = parse_xml(render(in));
    const auto layout = dfp::plot_panels(in);
    const auto panels = panels_of(doc);
    for (std::size_t k = 0; k < panels.size(); ++k) {
      const Axes axes = axes_of(doc, panels[k]);
      const PixelRect r = rect_of(doc, panels[k]);
      const Pixel lo = axes.to_data({r.x0, r.y1}), hi = axes.to_data({r.x1, r.y0});
      const auto F = slice_of(in, axes);
      const Bounds b = bounds_on(F, lo[0], hi[0], lo[1], hi[1]);
      // Linear interpolation along an edge of length h errs by at most
      // h^2/8 * |F''|; the printed coordinates move a vertex by a few
      // hundredths of a pixel, which costs |grad F| times that distance.
      const double h = std::max((hi[0] - lo[0]) / layout[k].cells_u, (hi[1] - lo[1]) / layout[k].cells_v);
      const double pixel = (hi[0] - lo[0]) / (r.x1 - r.x0);
      const double bound = h * h / 8 * b.second + cubic_bound(F, lo, hi, h) + b.gradient * 0.03 * pixel;
      const auto levels = levels_of(doc, panels[k]);
      ASSERT_GE(levels.size(), 8u) << "panel " << k;
      std::size_t vertices = 0;
      for (const auto& l : levels) {
        EXPECT_FALSE(l.curves.empty()) << "level " << l.value;
        for (const auto& c : l.curves)
          for (const Pixel& p : c) {
            const Pixel x = axes.to_data(p);
            EXPECT_NEAR(F(x[0], x[1]), l.value, bound) << "panel " << k << " level " << l.value;
            ++vertices;
          }
      }
      EXPECT_GT(vertices, 200u);
    }
  }
}

// Distance from p to the nearest segment of any of the curves.
double distance_to_curves(const Pixel& p, const std::vector<std::vector<Pixel>>& curves) {
  double best = HUGE_VAL;
  for (const auto& c : curves)
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
      const Pixel a = c[i], b = c[i + 1];
      const double dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
      double t = len2 > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, distance(p, {a[0] + t * dx, a[1] + t * dy}));
    }
  return best;
}

TEST(PlotSvg, LevelCurvesPassThroughEveryCrossingOfTheirLevel) {
  // Crossings of each level found here, by bisection along horizontal and
  // vertical lines, must each lie on a drawn curve of that level (a missing
  // segment or a wrong saddle resolution leaves one uncovered).
  for (auto make : {himmelblau_full_input, quartic3_input}) {
    const PlotInput in = make();
    const auto doc = parse_xml(render(in));
    const auto layout = dfp::plot_panels(in);
    const auto panels = panels_of(doc);
    for (std::size_t k = 0; k < panels.size(); ++k) {
      const Axes axes = axes_of(doc, panels[k]);
      const PixelRect r = rect_of(doc, panels[k]);
      const auto F = slice_of(in, axes);
      const double cell_px = (r.x1 - r.x0) / layout[k].cells_u;
      const Pixel lo = axes.to_data({r.x0, r.y1}), hi = axes.to_data({r.x1, r.y0});
      const Bounds b = bounds_on(F, lo[0], hi[0], lo[1], hi[1]);
      const double h = std::max((hi[0] - lo[0]) / layout[k].cells_u, (hi[1] - lo[1]) / layout[k].cells_v);
      const double interpolation = h * h / 8 * b.second + cubic_bound(F, lo, hi, h);
      const double pixel = (hi[0] - lo[0]) / (r.x1 - r.x0);
      int crossings = 0;
      for (const auto& l : levels_of(doc, panels[k])) {
        for (int line = 1; line < 24; ++line) {
          for (int dir = 0; dir < 2; ++dir) {
            // Sample along the line in pixel space.
            const double fixed = dir == 0 ? r.y0 + (r.y1 - r.y0) * line / 24 : r.x0 + (r.x1 - r.x0) * line / 24;
            auto at = [&](double s) {
              const Pixel px = dir == 0 ? Pixel{s, fixed} : Pixel{fixed, s};
              return px;
            };
            auto g = [&](double s) {
              const Pixel x = axes.to_data(at(s));
              return F(x[0], x[1]) - l.value;
            };
            const double s0 = dir == 0 ? r.x0 : r.y0, s1 = dir == 0 ? r.x1 : r.y1;
            const int n = 2000;
            std::vector<double> roots;
            double prev = g(s0);
            for (int i = 1; i <= n; ++i) {
              double a = s0 + (s1 - s0) * (i - 1) / n, b = s0 + (s1 - s0) * i / n;
              const double cur = g(b);
              if ((prev < 0) != (cur < 0)) {
                double ga = prev;
                for (int it = 0; it < 60; ++it) {
                  const double m = (a + b) / 2, gm = g(m);
                  if ((gm < 0) == (ga < 0)) {
                    a = m;
                    ga = gm;
                  } else {
                    b = m;
                  }
                }
                roots.push_back((a + b) / 2);
              }
              prev = cur;
            }
            for (std::size_t i = 0; i < roots.size(); ++i) {
              // Near-tangent pairs of crossings may fall inside one cell,
              // where no grid can see them.
              const bool isolated = (i == 0 || roots[i] - roots[i - 1] > 3 * cell_px) &&
                                    (i + 1 == roots.size() || roots[i + 1] - roots[i] > 3 * cell_px);
              if (!isolated) continue;
              // Where F is flat a small error in F moves the curve far:
              // allow the interpolation bound divided by the slope.
              const Pixel x = axes.to_data(at(roots[i]));
              const double du = (hi[0] - lo[0]) * 1e-5, dv = (hi[1] - lo[1]) * 1e-5;
              const double slope = std::hypot((F(x[0] + du, x[1]) - F(x[0] - du, x[1])) / (2 * du),
                                              (F(x[0], x[1] + dv) - F(x[0], x[1] - dv)) / (2 * dv));
              const double tol = 1.0 + interpolation / slope / pixel;
              EXPECT_LE(distance_to_curves(at(roots[i]), l.curves), tol)
                  << "panel " << k << " level " << l.value << " at " << at(roots[i])[0] << "," << at(roots[i])[1];
              ++crossings;
            }
          }
        }
      }
      EXPECT_GT(crossings, 100);
    }
  }
}

TEST(PlotSvg, LevelsReachTheBasinAndTheFarFieldAndAreLabelled) {
  const PlotInput in = himmelblau_input();
  const auto doc = parse_xml(render(in));
  const Element* panel = panels_of(doc).at(0);
  const Axes axes = axes_of(doc, panel);
  const PixelRect r = rect_of(doc, panel);
  const auto F = slice_of(in, axes);
  // F over the box, sampled here.
  std::vector<double> f;
  for (int j = 0; j <= 100; ++j)
    for (int i = 0; i <= 100; ++i) {
      const Pixel x = axes.to_data({r.x0 + (r.x1 - r.x0) * i / 100, r.y0 + (r.y1 - r.y0) * j / 100});
      f.push_back(F(x[0], x[1]));
    }
  std::sort(f.begin(), f.end());
  const double fmin = f.front(), fmax = f.back(), median = f[f.size() / 2];
  const auto levels = levels_of(doc, panel);
  ASSERT_FALSE(levels.empty());
  EXPECT_LT(levels.front().value, fmin + 0.01 * (fmax - fmin)) << "no level in the basin";
  EXPECT_GT(levels.back().value, median) << "no level in the far field";
  for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_GT(levels[i].value, levels[i - 1].value);
  // Each label reads as its level to the digits it shows.
  const auto labels = find(doc, 0, [](const Element& e) { return e.name == "text" && e.has_class("level-label"); });
  EXPECT_GE(labels.size(), levels.size() / 2);
  for (const Element* t : labels) {
    const double level = t->num("data-level"), shown = std::strtod(t->text.c_str(), nullptr);
    EXPECT_NEAR(shown, level, 1e-5 * std::max(1.0, std::fabs(level))) << t->text;
    const bool known = std::any_of(levels.begin(), levels.end(), [&](const Level& l) { return l.value == level; });
    EXPECT_TRUE(known) << t->text;
  }
}

// ---------------------------------------------------------------------------
// The painted picture

TEST(PlotSvg, PaintedPathAndMarkersHaveTheirColours) {
  const PlotInput in = himmelblau_full_input();
  const std::string svg = render(in);
  const auto doc = parse_xml(svg);
  const Image img = rasterise(svg);
  ASSERT_GT(img.width, 0);
  const Element* panel = panels_of(doc).at(0);
  const Axes axes = axes_of(doc, panel);
  // The rendered size is the declared one.
  const Element& root = doc[doc[0].children.at(0)];
  EXPECT_EQ(img.width, int(root.num("width")));
  EXPECT_EQ(img.height, int(root.num("height")));

  // Along the path, away from its points and labels, the pixels are the path's.
  const auto path_colour = rgb("#0072B2");
  int sampled = 0;
  for (std::size_t i = 0; i + 1 < in.path.size(); ++i) {
    const Pixel a = axes.to_pixel(in.path[i].x[0], in.path[i].x[1]);
    const Pixel b = axes.to_pixel(in.path[i + 1].x[0], in.path[i + 1].x[1]);
    const double len = distance(a, b);
    for (double s = 28; s + 28 < len; s += 4) {  // clear of the dots and step numbers
      const double t = s / len;
      const Pixel p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
      EXPECT_LT(nearest_colour(img, p, path_colour, 1), 40) << "path at " << p[0] << "," << p[1];
      ++sampled;
    }
  }
  EXPECT_GT(sampled, 20);

  // The dashed continuation shows its colour within every dash period.
  const auto cont_colour = rgb("#D55E00");
  const auto& cont = in.continuations[0];
  for (std::size_t i = 0; i + 1 < cont.size(); ++i) {
    const Pixel a = axes.to_pixel(cont[i].x[0], cont[i].x[1]);
    const Pixel b = axes.to_pixel(cont[i + 1].x[0], cont[i + 1].x[1]);
    const double len = distance(a, b);
    for (double s = 16; s + 16 < len; s += 12) {
      const Pixel p{a[0] + s / len * (b[0] - a[0]), a[1] + s / len * (b[1] - a[1])};
      EXPECT_LT(nearest_colour(img, p, cont_colour, 5), 40) << "continuation at " << p[0] << "," << p[1];
    }
  }

  // Markers: the centre pixel is the marker's fill.
  struct Mark {
    Vec3 x;
    const char* colour;
  };
  std::vector<Mark> marks = {{in.path.front().x, "#E69F00"}, {in.path.back().x, "#009E73"},
                             {*in.refined, "#CC79A7"},        {in.continuations[0].back().x, "#D55E00"}};
  for (const auto& m : in.minima) marks.push_back({m.x, "#56B4E9"});
  for (const auto& m : marks) {
    const Pixel p = axes.to_pixel(m.x[0], m.x[1]);
    EXPECT_LT(colour_distance(img.at(int(p[0]), int(p[1])), rgb(m.colour)), 30) << m.colour;
  }

  // Far from the run, level curves are grey on white: no run colour there.
  const PixelRect r = rect_of(doc, panel);
  const Pixel empty{r.x0 + 30, r.y0 + (r.y1 - r.y0) / 2};  // the left edge, far from every mark
  EXPECT_GT(nearest_colour(img, empty, path_colour, 3), 100);
}

// ---------------------------------------------------------------------------
// Limits and bad input

TEST(PlotSvg, LongAndHostileTitleIsCutAndEscaped) {
  PlotInput in = himmelblau_input();
  std::string hostile = "<x0 & \"x1\"> 'q' \x01\x7f\xff\xc3(";  // markup, control and broken UTF-8 bytes
  in.title = hostile + std::string(10000, 'x') + "</svg>";
  in.classification = "</text><script>alert(1)</script>" + std::string(500, 'y');
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  const auto titles = by_class(doc, 0, "title");
  ASSERT_EQ(titles.size(), 1u);
  const std::string& shown = titles[0]->text;
  EXPECT_EQ(shown.rfind("F = <x0 & \"x1\"> 'q' ", 0), 0u) << shown;
  // "F = " and at most the stated number of characters, then the ellipsis.
  std::size_t chars = 0;
  for (unsigned char ch : shown) chars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(chars, 4 + dfp::kPlotMaxTitleChars + 1);
  EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  const auto cls = by_class(doc, 0, "classification");
  ASSERT_EQ(cls.size(), 1u);
  EXPECT_EQ(cls[0]->text.rfind("</text><script>", 0), 0u);
}

TEST(PlotSvg, NonFiniteValuesOfFAreSkipped) {
  // F is NaN left of x0 = 1.5 and infinite above x1 = 2.5: curves stop at
  // those borders, and what is drawn is still on its level.
  PlotInput in = himmelblau_input();
  in.objective = [](const double* x) {
    if (x[0] < 1.5) return std::nan("");
    if (x[1] > 2.5) return HUGE_VAL;
    return himmelblau(x);
  };
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  const Element* panel = panels_of(doc).at(0);
  const Axes axes = axes_of(doc, panel);
  const double tol = 0.05 / axes.bx;  // a twentieth of a pixel, in data units
  const auto levels = levels_of(doc, panel);
  ASSERT_GE(levels.size(), 4u);
  for (const auto& l : levels) {
    EXPECT_TRUE(std::isfinite(l.value));
    EXPECT_FALSE(l.curves.empty());
    for (const auto& c : l.curves)
      for (const Pixel& p : c) {
        const Pixel x = axes.to_data(p);
        EXPECT_GE(x[0], 1.5 - tol);
        EXPECT_LE(x[1], 2.5 + tol);
      }
  }
}

TEST(PlotSvg, ConstantOrEverywhereNaNObjectiveDrawsNoLevels) {
  for (double c : {7.0, std::nan("")}) {
    PlotInput in = himmelblau_input();
    in.objective = [c](const double*) { return c; };
    const std::string svg = render(in);
    EXPECT_EQ(xmllint_status(svg), 0);
    const auto doc = parse_xml(svg);
    EXPECT_TRUE(by_class(doc, 0, "level").empty());
    EXPECT_EQ(by_class(doc, 0, "path").size(), 1u);
  }
}

TEST(PlotSvg, HugeRangeOfFStillGivesLevelsOnTheirValues) {
  // F climbs from 0 to beyond the double range across the box (inf at the
  // far corners); the levels must stay finite, ordered and on their curves.
  PlotInput in = himmelblau_input();
  auto F = [](const double* x) { return std::pow(x[0] * x[0] + x[1] * x[1], 500.0); };
  in.objective = F;
  in.path = {point(-2, 1.5), point(0.5, -0.2), point(0, 0)};
  in.refined.reset();
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  const Element* panel = panels_of(doc).at(0);
  const Axes axes = axes_of(doc, panel);
  const auto levels = levels_of(doc, panel);
  const auto layout = dfp::plot_panels(in).at(0);
  // A crossing lies on the cell edge that the true one lies on, so it is at
  // most one cell side away from it.
  const double h = (layout.frame.x_max - layout.frame.x_min) / layout.cells_u;
  ASSERT_GE(levels.size(), 5u);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_TRUE(std::isfinite(levels[i].value));
    if (i) {
      EXPECT_GT(levels[i].value, levels[i - 1].value);
    }
    EXPECT_FALSE(levels[i].curves.empty());
    // F = level on the circle r = level^(1/1000).
    const double radius = std::pow(levels[i].value, 1.0 / 1000);
    for (const auto& c : levels[i].curves)
      for (const Pixel& p : c) {
        const Pixel x = axes.to_data(p);
        EXPECT_NEAR(std::hypot(x[0], x[1]), radius, h * 1.01) << levels[i].value;
      }
  }
}

struct BadCase {
  const char* name;
  std::function<void(PlotInput&)> spoil;
  const char* error;  // the message of the failure
};

constexpr const char* kBadVariables = "a: the number of variables must be 2 or 3";
constexpr const char* kNonFinite = "points: a coordinate is NaN or infinite";
constexpr const char* kBadBox = "box: for a = 2 only; finite, min < max, within 1e15 and not too narrow";

const BadCase kBadCases[] = {
    {"four variables", [](PlotInput& in) { in.a = 4; }, kBadVariables},
    {"one variable", [](PlotInput& in) { in.a = 1; }, kBadVariables},
    {"no objective", [](PlotInput& in) { in.objective = nullptr; }, "objective: empty"},
    {"empty path", [](PlotInput& in) { in.path.clear(); }, "path: empty"},
    {"empty continuation", [](PlotInput& in) { in.continuations = {{}}; }, "continuations: a continuation has no point"},
    {"NaN in the path", [](PlotInput& in) { in.path[2].x[1] = std::nan(""); }, kNonFinite},
    {"inf in the refined point", [](PlotInput& in) { in.refined = Vec3{HUGE_VAL, 0, 0}; }, kNonFinite},
    {"NaN in a minimum", [](PlotInput& in) { in.minima = {{{0, std::nan(""), 0}, 0}}; }, kNonFinite},
    {"NaN in a continuation", [](PlotInput& in) { in.continuations = {{point(0, std::nan(""))}}; },
     kNonFinite},
    {"coordinate beyond the limit", [](PlotInput& in) { in.path[0].x[0] = 2 * dfp::kPlotCoordinateLimit; },
     "points: a coordinate exceeds the plot limit of 1e15"},
    {"box reversed", [](PlotInput& in) { in.box = std::array<double, 4>{1, 0, 0, 1}; }, kBadBox},
    {"box empty", [](PlotInput& in) { in.box = std::array<double, 4>{0, 1, 2, 2}; }, kBadBox},
    {"box NaN", [](PlotInput& in) { in.box = std::array<double, 4>{0, 1, std::nan(""), 2}; }, kBadBox},
    {"box infinite", [](PlotInput& in) { in.box = std::array<double, 4>{-HUGE_VAL, 1, 0, 2}; }, kBadBox},
    {"box too narrow for its magnitude", [](PlotInput& in) { in.box = std::array<double, 4>{1e6, 1e6 + 1e-6, 0, 1}; },
     kBadBox},
    {"box for three variables",
     [](PlotInput& in) {
       in.a = 3;
       in.box = std::array<double, 4>{0, 1, 0, 1};
     },
     kBadBox},
};

TEST(PlotSvg, BadInputIsRefusedBeforeFIsCalled) {
  for (const auto& c : kBadCases) {
    PlotInput in = himmelblau_input();
    c.spoil(in);
    int calls = 0;
    if (in.objective) in.objective = [&calls](const double* x) { return ++calls, himmelblau(x); };
    std::string svg = "left over";
    EXPECT_EQ(dfp::check_plot_input(in).message, c.error) << c.name;
    EXPECT_EQ(dfp::render_svg(in, svg).message, c.error) << c.name;
    EXPECT_TRUE(svg.empty()) << c.name;
    std::ostringstream out;
    EXPECT_EQ(dfp::write_svg(out, in).message, c.error) << c.name;
    EXPECT_TRUE(out.str().empty()) << c.name;
    EXPECT_EQ(calls, 0) << c.name;
    EXPECT_TRUE(dfp::plot_panels(in).empty()) << c.name;
    EXPECT_EQ(dfp::check_plot_input(in).position, -1) << c.name;
  }
}

TEST(PlotSvg, LongPathKeepsEveryPointAndFewNumbers) {
  // 20 000 points on a spiral into the minimum (3, 2).
  PlotInput in = himmelblau_input();
  in.path.clear();
  const int n = 20000;
  for (int k = 0; k < n; ++k) {
    const double r = 2.0 * (n - k) / n, a = 0.01 * k;
    in.path.push_back(point(3 + r * std::cos(a), 2 + r * std::sin(a)));
  }
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  EXPECT_EQ(points_of(*by_class(doc, 0, "path").at(0)).size(), std::size_t(n));
  EXPECT_EQ(by_class(doc, 0, "step").size(), std::size_t(n));
  const auto numbers = by_class(doc, 0, "step-label");
  EXPECT_GE(numbers.size(), 2u);
  EXPECT_LE(numbers.size(), dfp::kPlotMaxStepLabels);
  EXPECT_EQ(numbers.at(0)->text, "0");
}

TEST(PlotSvg, FailedStreamIsReported) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(dfp::write_svg(out, himmelblau_input()).message, "output: the stream failed");
}

TEST(PlotSvg, TightClusterOfPointsAtAHugeOffsetStillHasDistinctTicks) {
  // All points within 1e-3 of 1e9: the box is widened to the stated relative
  // span and the ticks still resolve it.
  PlotInput in = himmelblau_input();
  in.objective = [](const double* x) { return (x[0] - 1e9) * (x[0] - 1e9) + (x[1] - 1e9) * (x[1] - 1e9); };
  in.path = {point(1e9, 1e9), point(1e9 + 1e-3, 1e9 - 1e-3)};
  in.refined.reset();
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  const Axes axes = axes_of(doc, panels_of(doc).at(0));
  const auto drawn = points_of(*by_class(doc, 0, "path").at(0));
  const auto want = expected_pixels(axes, in.path);
  ASSERT_EQ(drawn.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_LE(distance(drawn[i], want[i]), kHalfPixel);
  EXPECT_GT(distance(drawn[0], drawn[1]), 1.0);
}

// ---------------------------------------------------------------------------
// The contour routines on grids made here

dfp::PlotGrid grid_of(const std::function<double(double, double)>& f, int cells, double lo, double hi) {
  dfp::PlotGrid g;
  g.cols = g.rows = cells;
  g.x_min = g.y_min = lo;
  g.x_max = g.y_max = hi;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) g.f.push_back(f(lo + (hi - lo) * i / cells, lo + (hi - lo) * j / cells));
  return g;
}

TEST(TraceLevels, CircleIsOneClosedCurveOnItsLevel) {
  const int cells = 40;
  const auto g = grid_of([](double x, double y) { return x * x + y * y; }, cells, -2, 2);
  const auto curves = dfp::trace_levels(g, {1.0});
  ASSERT_EQ(curves.size(), 1u);
  ASSERT_EQ(curves[0].size(), 1u);
  const auto& c = curves[0][0];
  ASSERT_GT(c.size(), 20u);
  EXPECT_EQ(c.front(), c.back());
  // Edge interpolation of x^2 + y^2 errs by at most h^2/8 * 2 in F.
  const double h = 4.0 / cells;
  for (const auto& p : c) EXPECT_NEAR(p[0] * p[0] + p[1] * p[1], 1.0, h * h / 4);
}

TEST(TraceLevels, SaddleCellKeepsTheBranchesApart) {
  // F = x y on an odd number of cells: the saddle sits in the middle of a
  // cell whose corners alternate in sign. Just above 0 the branches lie in
  // the first and third quadrants, just below in the second and fourth; a
  // wrong resolution joins two branches through the middle cell.
  const auto g = grid_of([](double x, double y) { return x * y; }, 21, -1, 1);
  for (double level : {1e-4, -1e-4}) {
    const auto curves = dfp::trace_levels(g, {level});
    ASSERT_EQ(curves[0].size(), 2u) << level;
    for (const auto& c : curves[0]) {
      ASSERT_GE(c.size(), 2u);
      const double sx = c.front()[0] > 0 ? 1 : -1;
      for (const auto& p : c) {
        EXPECT_EQ(p[0] > 0 ? 1 : -1, sx) << level;
        EXPECT_GT(p[0] * p[1] * level, 0) << level;
      }
    }
  }
}

TEST(TraceLevels, NonFiniteCornersEndTheCurve) {
  // The circle with a non-finite node: one open curve remains, which ends
  // next to it. +inf lies above every level, so it must not pass for a
  // finite value above them.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    auto g = grid_of([](double x, double y) { return x * x + y * y; }, 40, -2, 2);
    g.f[20 * 41 + 30] = bad;  // the node at (1, 0), on the circle
    const auto curves = dfp::trace_levels(g, {1.0});
    ASSERT_EQ(curves[0].size(), 1u) << bad;
    const auto& c = curves[0][0];
    EXPECT_NE(c.front(), c.back()) << bad;
    for (const auto& end : {c.front(), c.back()}) EXPECT_LT(std::hypot(end[0] - 1, end[1]), 0.25) << bad;
  }
}

TEST(TraceLevels, ManyLevelsOfACircleEachGiveOneClosedCurve) {
  // x^2 + y^2 = L is one circle inside the box [-2, 2]^2 for L < 4: with 10,
  // 16 and 35 levels (a count on each side of 16, where the search for a
  // node's band changes form) each level is one closed curve on its value.
  const int cells = 60;
  const double h = 4.0 / cells;
  const auto g = grid_of([](double x, double y) { return x * x + y * y; }, cells, -2, 2);
  for (int count : {10, 16, 35}) {
    std::vector<double> levels;
    for (int k = 1; k <= count; ++k) levels.push_back(3.5 * k / count);
    const auto curves = dfp::trace_levels(g, levels);
    ASSERT_EQ(curves.size(), levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k) {
      ASSERT_EQ(curves[k].size(), 1u) << count << " levels, level " << levels[k];
      const auto& c = curves[k][0];
      EXPECT_EQ(c.front(), c.back());
      // h^2/4 is reached where a crossing falls mid-edge; rounding adds a hair.
      for (const auto& p : c) EXPECT_NEAR(p[0] * p[0] + p[1] * p[1], levels[k], h * h / 4 * (1 + 1e-9));
    }
  }
}

TEST(PlotText, PixelValuesHaveTwoDecimalsRoundedHalfAwayFromZero) {
  // Values exact in binary, so that the rounding is the hand calculation's.
  struct Case {
    double v;
    const char* text;
  };
  constexpr Case kCases[] = {
      {0, "0.00"},           {-0.001953125, "0.00"},  {0.125, "0.13"},        {-0.125, "-0.13"},
      {7.5, "7.50"},         {99.75, "99.75"},        {100, "100.00"},        {1234.5, "1234.50"},
      {9999.984375, "9999.98"}, {9999.9921875, "9999.99"}, {9999.998046875, "10000.00"}, {-10000, "-10000.00"},
      {123456.25, "123456.25"}, {1e11, "100000000000.00"},
  };
  for (const Case& c : kCases) {
    char buf[dfp::plot_detail::kPixelChars];
    char* end = dfp::plot_detail::write_pixel(buf, c.v);
    EXPECT_EQ(std::string(buf, std::size_t(end - buf)), c.text) << c.v;
  }
}

TEST(SamplePanel, InterpolatedValuesStayWithinTheCubicBoundOnAFifthOfTheCalls) {
  for (auto make : {himmelblau_full_input, quartic3_input}) {
    const PlotInput in = make();
    for (const auto& panel : dfp::plot_panels(in)) {
      long calls = 0;
      const auto counted = [&](const double* x) { return ++calls, in.objective(x); };
      const dfp::PlotGrid g = dfp::sample_panel(counted, panel);
      ASSERT_EQ(g.f.size(), std::size_t(panel.cells_u + 1) * (panel.cells_v + 1));
      const Pixel lo{panel.frame.x_min, panel.frame.y_min}, hi{panel.frame.x_max, panel.frame.y_max};
      Axes axes;
      axes.u = panel.u;
      axes.v = panel.v;
      axes.fixed = panel.fixed;
      axes.fixed_value = panel.fixed_value;
      const auto F = slice_of(in, axes);
      const double h = (hi[0] - lo[0]) / panel.cells_u;
      const double bound = cubic_bound(F, lo, hi, h);
      for (int j = 0; j <= panel.cells_v; ++j)
        for (int i = 0; i <= panel.cells_u; ++i) {
          const double u = lo[0] + (hi[0] - lo[0]) * i / panel.cells_u;
          const double v = lo[1] + (hi[1] - lo[1]) * j / panel.cells_v;
          ASSERT_NEAR(g.f[std::size_t(j) * (panel.cells_u + 1) + i], F(u, v), bound) << i << "," << j;
        }
      // The point of sampling: far fewer calls than nodes.
      EXPECT_LT(calls, long(g.f.size()) / 5);
    }
  }
}

TEST(SamplePanel, NeverInventsValuesWhereFIsUndefinedOrWild) {
  // NaN left of x0 = 1.5 and x0^2 + (x1 - 1)^200 right of it: no number may
  // appear where F is NaN, and where F is steep the values are F's own.
  PlotInput in = himmelblau_input();
  const auto f = [](const double* x) { return x[0] < 1.5 ? std::nan("") : x[0] * x[0] + std::pow(x[1] - 1, 200.0); };
  const auto panel = dfp::plot_panels(in).at(0);
  long calls = 0;
  const dfp::PlotGrid g = dfp::sample_panel([&](const double* x) { return ++calls, f(x); }, panel);
  const long cu = panel.cells_u, cv = panel.cells_v;
  EXPECT_LE(calls, (cu / 3 + 3) * (cv / 3 + 3) + (cu + 1) * (cv + 1));
  int steep = 0;
  for (int j = 0; j <= cv; ++j)
    for (int i = 0; i <= cu; ++i) {
      const double x[2] = {panel.frame.x_min + (panel.frame.x_max - panel.frame.x_min) * i / cu,
                           panel.frame.y_min + (panel.frame.y_max - panel.frame.y_min) * j / cv};
      const double got = g.f[std::size_t(j) * (cu + 1) + i], want = f(x);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << i << "," << j;
      } else if (std::fabs(x[1] - 1) > 0.5) {
        // (x1 - 1)^200 changes by orders of magnitude within a cell here.
        EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << i << "," << j;
        ++steep;
      }
    }
  EXPECT_GT(steep, 100);
}

TEST(ChooseLevels, HugeAndTinyValuesGiveOrderedLevelsInside) {
  struct Case {
    const char* name;
    std::function<double(double, double)> f;
  };
  const Case cases[] = {
      {"1e-300 .. 1e300", [](double x, double) { return std::pow(10.0, 600 * x - 300); }},
      {"-1e308 .. 1e308 (difference overflows)", [](double x, double) { return 1.7e308 * (2 * x - 1); }},
      {"narrow: 1e6 + 1e-8 x", [](double x, double y) { return 1e6 + 1e-8 * (x + y); }},
      {"mostly NaN and inf", [](double x, double y) { return x < 0.7 ? std::nan("") : (y > 0.8 ? HUGE_VAL : x + y); }},
  };
  for (const auto& c : cases) {
    const auto g = grid_of(c.f, 30, 0, 1);
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (double v : g.f)
      if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    const auto levels = dfp::choose_levels(g, dfp::kPlotLevelCount);
    EXPECT_GE(levels.size(), 5u) << c.name;
    EXPECT_LE(levels.size(), std::size_t(dfp::kPlotLevelCount)) << c.name;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      EXPECT_TRUE(std::isfinite(levels[i])) << c.name;
      EXPECT_GT(levels[i], lo) << c.name;
      EXPECT_LT(levels[i], hi) << c.name;
      if (i) {
        EXPECT_GT(levels[i], levels[i - 1]) << c.name;
      }
    }
  }
  // Fewer than two distinct finite values: no levels.
  EXPECT_TRUE(dfp::choose_levels(grid_of([](double, double) { return 3.0; }, 4, 0, 1), 10).empty());
  EXPECT_TRUE(dfp::choose_levels(grid_of([](double, double) { return std::nan(""); }, 4, 0, 1), 10).empty());
}


// ---------------------------------------------------------------------------
// Level curves without defects, pictures of a search, labels, the colour map

// Rosenbrock's F is, for each x0, a convex quadratic in x1, and its least
// value over the box's x1 range is (1 - x0)^2 there (x0^2 stays inside it), so
// each sublevel set inside the box is one piece without holes: its level
// curves are all open, end on the frame, and number half the crossings of the
// level along the frame. A grid too coarse for the narrow valley breaks them
// into closed fragments instead.
TEST(PlotSvg, RosenbrockLevelsAreUnbrokenCurvesEndingAtTheFrame) {
  PlotInput in = rosenbrock_input();
  in.box = std::array<double, 4>{-1.3, 1.3, -0.5, 1.8};
  const auto doc = parse_xml(render(in));
  const Element* panel = panels_of(doc).at(0);
  const Axes axes = axes_of(doc, panel);
  const PixelRect r = rect_of(doc, panel);
  const Pixel lo = axes.to_data({r.x0, r.y1}), hi = axes.to_data({r.x1, r.y0});
  ASSERT_LE(lo[1], 0) << "the box's x1 range holds x0^2 for every x0 in it";
  ASSERT_GT(hi[1], std::max(lo[0] * lo[0], hi[0] * hi[0]));
  // The frame walked round on a fine sample.
  std::vector<Pixel> ring;
  const int n = 4000;
  for (int k = 0; k < n; ++k) ring.push_back({lo[0] + (hi[0] - lo[0]) * k / n, lo[1]});
  for (int k = 0; k < n; ++k) ring.push_back({hi[0], lo[1] + (hi[1] - lo[1]) * k / n});
  for (int k = 0; k < n; ++k) ring.push_back({hi[0] - (hi[0] - lo[0]) * k / n, hi[1]});
  for (int k = 0; k < n; ++k) ring.push_back({lo[0], hi[1] - (hi[1] - lo[1]) * k / n});
  const auto levels = levels_of(doc, panel);
  ASSERT_GE(levels.size(), 10u);
  EXPECT_LT(levels.front().value, 1) << "the low levels reach into the valley";
  for (const auto& l : levels) {
    int crossings = 0;
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const Pixel a = ring[k], b = ring[(k + 1) % ring.size()];
      const double fa = rosenbrock(std::array<double, 3>{a[0], a[1], 0}.data()) - l.value;
      const double fb = rosenbrock(std::array<double, 3>{b[0], b[1], 0}.data()) - l.value;
      crossings += (fa >= 0) != (fb >= 0);
    }
    EXPECT_EQ(2 * l.curves.size(), std::size_t(crossings)) << "level " << l.value;
    for (const auto& c : l.curves) {
      ASSERT_GE(c.size(), 2u);
      EXPECT_NE(c.front(), c.back()) << "a closed curve on level " << l.value;
      for (const Pixel& end : {c.front(), c.back()}) {
        const double to_frame = std::min({end[0] - r.x0, r.x1 - end[0], end[1] - r.y0, r.y1 - end[1]});
        EXPECT_LT(to_frame, 0.6) << "level " << l.value << " ends inside at " << end[0] << "," << end[1];
      }
    }
  }
}

// A valley far narrower than the finest grid: F = 1e8 (x1 - x0)^2 + x0^2 is
// convex, so each level is one ellipse, closed or cut by the frame. Levels
// whose ellipse no grid resolves are left out; those drawn are whole.
TEST(PlotSvg, LevelsNoGridResolvesAreLeftOutNotDrawnBroken) {
  PlotInput in;
  in.a = 2;
  in.objective = [](const double* x) { return 1e8 * (x[1] - x[0]) * (x[1] - x[0]) + x[0] * x[0]; };
  in.title = "1e8*(x1-x0)^2 + x0^2";
  in.path = {point(-0.5, 0.5), point(0, 0)};
  in.box = std::array<double, 4>{-1, 1, -1, 1};
  const auto doc = parse_xml(render(in));
  const Element* panel = panels_of(doc).at(0);
  const PixelRect r = rect_of(doc, panel);
  const auto levels = levels_of(doc, panel);
  ASSERT_GE(levels.size(), 4u) << "the levels wide enough to see are drawn";
  for (const auto& l : levels) {
    std::size_t closed = 0, open = 0;
    for (const auto& c : l.curves) {
      if (c.front() == c.back()) {
        ++closed;
        continue;
      }
      ++open;
      for (const Pixel& end : {c.front(), c.back()})
        EXPECT_LT(std::min({end[0] - r.x0, r.x1 - end[0], end[1] - r.y0, r.y1 - end[1]}), 0.6) << l.value;
    }
    // One ellipse: either one closed curve, or pieces that all meet the frame.
    EXPECT_TRUE((closed == 1 && open == 0) || (closed == 0 && open >= 1 && open <= 2)) << l.value;
  }
}

// The levels follow the range: where F spans orders of magnitude over the
// box, they step geometrically above the least value, so the ratio of
// successive heights stays within a band (up to the rounding of each level).
TEST(ChooseLevels, WideRangesGiveGeometricSteps) {
  const auto g = grid_of([](double x, double y) { return 1e4 * std::pow(x * x + y * y, 3); }, 60, -1, 1);
  const auto levels = dfp::choose_levels(g, dfp::kPlotLevelCount);
  ASSERT_GE(levels.size(), 10u);
  double least = HUGE_VAL, most = 0;
  for (std::size_t k = 1; k < levels.size(); ++k) {
    const double ratio = levels[k] / levels[k - 1];  // the least value is 0
    least = std::min(least, ratio);
    most = std::max(most, ratio);
  }
  // Quantiles of an F growing as r^6 would step by ratios from about 30 down to 1.4.
  EXPECT_GT(least, 1.5);
  EXPECT_LT(most / least, 2) << least << " .. " << most;
}

// A picture of a search has minima only: no path, start or end marks, and
// its legend names what it shows; both minima of equal least F are global.
TEST(PlotSvg, SearchPictureHasItsOwnLegendAndEveryEqualLeastMinimumGlobal) {
  const PlotInput in = camel_search_input();
  EXPECT_TRUE(dfp::check_plot_input(in).ok());
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  for (const char* absent : {"path", "step", "start", "end", "refined", "step-label"})
    EXPECT_TRUE(by_class(doc, 0, absent).empty()) << absent;
  std::size_t global = 0, local = 0;
  for (const Element* m : by_class(doc, 0, "minimum")) (m->has_class("global") ? global : local) += 1;
  EXPECT_EQ(global, 2u);
  EXPECT_EQ(local, 4u);
  std::string legend;
  for (const Element* e : find(doc, index_of(doc, by_class(doc, 0, "legend").at(0)),
                               [](const Element& e) { return e.name == "text"; }))
    legend += e->text + "\n";
  for (const char* absent : {"End point", "steps", "DFP path", "Start", "Refined"})
    EXPECT_EQ(legend.find(absent), std::string::npos) << absent << " in\n" << legend;
  EXPECT_NE(legend.find("Global minimum"), std::string::npos) << legend;
  EXPECT_NE(legend.find("6 minima found"), std::string::npos) << legend;
  // Without minima or a path the centre alone makes a picture; without it, nothing.
  PlotInput none = in;
  none.minima.clear();
  EXPECT_EQ(dfp::check_plot_input(none).message, "path: empty");
  none.centre = Vec3{0, 0, 0};
  EXPECT_TRUE(dfp::check_plot_input(none).ok());
}

// For a = 3 each slice of a search shows the minima lying in it (their fixed
// coordinate at the slice's value), none projected from elsewhere, and says so.
TEST(PlotSvg, SlicesOfASearchShowOnlyTheMinimaInThem) {
  PlotInput in;
  in.a = 3;
  in.objective = quartic3;
  in.title = "q";
  in.minima = {{{0.75, -0.6, 0.15}, -1, true}, {{0.75, -0.6, 0.9}, 0.5, false}, {{-0.3, 0.8, 0.15}, 0.2, false}};
  const auto doc = parse_xml(render(in));
  const auto panels = panels_of(doc);
  ASSERT_EQ(panels.size(), 3u);
  for (const Element* panel : panels) {
    const Axes axes = axes_of(doc, panel);
    EXPECT_EQ(axes.fixed_value, in.minima[0].x[std::size_t(axes.fixed)]) << "slices through the least minimum";
    std::size_t want = 0;
    for (const auto& m : in.minima) want += m.x[std::size_t(axes.fixed)] == axes.fixed_value;
    EXPECT_EQ(by_class(doc, index_of(doc, panel), "minimum").size(), want) << "fixed x" << axes.fixed;
  }
  EXPECT_NE(render(in).find("not projected"), std::string::npos);
}

// A single run's slices say that the path is projected onto them.
TEST(PlotSvg, ThreeVariablePicturesSayThePathIsProjected) {
  const auto doc = parse_xml(render(quartic3_input()));
  const auto slices = by_class(doc, 0, "slice");
  ASSERT_EQ(slices.size(), 3u);
  for (const Element* s : slices) EXPECT_NE(s->text.find("projected"), std::string::npos) << s->text;
  bool legend_says = false;
  for (const Element* e : find(doc, 0, [](const Element& e) { return e.name == "text"; }))
    legend_says = legend_says || e->text.find("projected onto each slice") != std::string::npos;
  EXPECT_TRUE(legend_says);
}

// No two labels overlap: step numbers, level labels and minima's F, their
// boxes taken from DejaVu Sans' widest advance among the characters used
// (0.64 em for digits and signs, '=' 0.84 em) and their font size.
TEST(PlotSvg, LabelsNeverOverlap) {
  struct Box {
    double x0, y0, x1, y1;
  };
  auto box_of = [](const Element& e, double size) {
    double w = 0;
    for (char c : e.text) w += (c == '=' ? 0.84 : c == ' ' ? 0.32 : c == '.' ? 0.32 : 0.64) * size;
    const std::string anchor = e.attr("text-anchor");
    const double x = e.num("x"), y = e.num("y");
    const double x0 = anchor == "end" ? x - w : anchor == "middle" ? x - w / 2 : x;
    return Box{x0, y - 0.75 * size, x0 + w, y + 0.2 * size};
  };
  for (auto make : {himmelblau_full_input, quartic3_input, rosenbrock_input, camel_search_input}) {
    const auto doc = parse_xml(render(make()));
    for (const Element* panel : panels_of(doc)) {
      std::vector<Box> boxes;
      const int root = index_of(doc, panel);
      for (const Element* e : by_class(doc, root, "step-label")) boxes.push_back(box_of(*e, 11));
      for (const Element* e : by_class(doc, root, "minimum-label")) boxes.push_back(box_of(*e, 11));
      for (const Element* e : by_class(doc, root, "level-label")) boxes.push_back(box_of(*e, 10));
      ASSERT_GE(boxes.size(), 5u);
      for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
          const Box &a = boxes[i], &b = boxes[j];
          EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1)
              << "labels " << i << " and " << j << " at " << a.x0 << "," << a.y0 << " and " << b.x0 << "," << b.y0;
        }
    }
  }
}

// The colour map: below the first level the fill is viridis' first colour
// (#440154), above the last its last (#fde725), as painted; the colour bar
// names every level.
TEST(PlotSvg, FillPaintsViridisBandsWithAColourBar) {
  PlotInput in = himmelblau_input();
  in.fill = true;
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  const auto doc = parse_xml(svg);
  const Element* panel = panels_of(doc).at(0);
  const auto levels = levels_of(doc, panel);
  ASSERT_GE(levels.size(), 8u);
  const auto bar = by_class(doc, 0, "colour-bar-label");
  ASSERT_EQ(bar.size(), levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k) EXPECT_EQ(bar[bar.size() - 1 - k]->num("data-level"), levels[k].value);
  EXPECT_FALSE(by_class(doc, 0, "fill").empty());
  const Axes axes = axes_of(doc, panel);
  const Image img = rasterise(svg);
  // Over white at the fill's opacity 0.6: 0.6 c + 0.4 * 255.
  auto over_white = [](std::array<int, 3> c) {
    for (int& v : c) v = int(std::lround(0.6 * v + 0.4 * 255));
    return c;
  };
  // Near the minimum (3, 2) F is below the first level; in the corner where
  // F is greatest (5 pixels in) it is above the last.
  const PixelRect r = rect_of(doc, panel);
  const std::array<double, 3> low{3.05, 1.9, 0};
  std::array<double, 3> high{};
  for (const Pixel& c : {Pixel{r.x0 + 5, r.y0 + 5}, Pixel{r.x1 - 5, r.y0 + 5}, Pixel{r.x0 + 5, r.y1 - 5},
                         Pixel{r.x1 - 5, r.y1 - 5}}) {
    const Pixel d = axes.to_data(c);
    const std::array<double, 3> x{d[0], d[1], 0};
    if (himmelblau(x.data()) > himmelblau(high.data())) high = x;
  }
  ASSERT_LT(himmelblau(low.data()), levels.front().value);
  ASSERT_GT(himmelblau(high.data()), levels.back().value);
  EXPECT_LT(nearest_colour(img, axes.to_pixel(low[0], low[1]), over_white({0x44, 0x01, 0x54}), 3), 12);
  EXPECT_LT(nearest_colour(img, axes.to_pixel(high[0], high[1]), over_white({0xfd, 0xe7, 0x25}), 3), 12);
}

// For a = 3 one colour bar serves three slices: with the colour map every
// slice draws the same levels, and the bar names them.
TEST(PlotSvg, FilledSlicesShareTheirLevels) {
  PlotInput in = quartic3_input();
  in.fill = true;
  const auto doc = parse_xml(render(in));
  const auto panels = panels_of(doc);
  ASSERT_EQ(panels.size(), 3u);
  std::vector<double> first;
  for (const auto& l : levels_of(doc, panels[0])) first.push_back(l.value);
  ASSERT_GE(first.size(), 8u);
  for (const Element* panel : panels) {
    std::vector<double> values;
    for (const auto& l : levels_of(doc, panel)) values.push_back(l.value);
    EXPECT_EQ(values, first);
  }
  std::vector<double> bar;
  for (const Element* e : by_class(doc, 0, "colour-bar-label")) bar.push_back(e->num("data-level"));
  std::reverse(bar.begin(), bar.end());  // written from the top, the highest first
  EXPECT_EQ(bar, first);
}

TEST(PlotSvg, DeleteCharacterInATitleIsReplaced) {
  PlotInput in = himmelblau_input();
  in.title = std::string("x0\x7F") + "+x1";
  const std::string svg = render(in);
  ASSERT_EQ(xmllint_status(svg), 0);
  EXPECT_EQ(svg.find('\x7F'), std::string::npos);
  EXPECT_NE(svg.find("<title>F = x0\xEF\xBF\xBD+x1</title>"), std::string::npos);
}

// kPlotCoordinateLimit itself is accepted, the next double above it refused,
// in a point and in a box alike.
TEST(PlotSvg, CoordinateLimitHoldsAtItsBoundary) {
  const double limit = dfp::kPlotCoordinateLimit, over = std::nextafter(limit, HUGE_VAL);
  PlotInput in = himmelblau_input();
  in.refined.reset();
  in.path = {point(limit, -limit), point(limit - 1e5, -limit + 1e5)};
  EXPECT_TRUE(dfp::check_plot_input(in).ok());
  in.path[0].x[1] = -over;
  EXPECT_EQ(dfp::check_plot_input(in).message, "points: a coordinate exceeds the plot limit of 1e15");
  EXPECT_TRUE(dfp::check_plot_box({-limit, limit, 0, 1}).ok());
  EXPECT_FALSE(dfp::check_plot_box({-over, limit, 0, 1}).ok());
  EXPECT_FALSE(dfp::check_plot_box({0, 1, 0, over}).ok());
}

// A saddle cell whose centre lies exactly on the level: the centre counts as
// above, as a node on the level does, so the diagonal of the two corners above
// is joined and the curves cut off the two corners below.
TEST(TraceLevels, SaddleCellWithItsCentreOnTheLevelJoinsTheCornersAbove) {
  dfp::PlotGrid g;
  g.cols = g.rows = 1;
  g.f = {1, 0, 0, 1};  // (0,0) = 1, (1,0) = 0, (0,1) = 0, (1,1) = 1: centre 0.5
  const auto curves = dfp::trace_levels(g, {0.5});
  ASSERT_EQ(curves[0].size(), 2u);
  std::vector<std::array<Pixel, 2>> got;
  for (const auto& c : curves[0]) {
    ASSERT_EQ(c.size(), 2u);
    got.push_back(c.front() < c.back() ? std::array<Pixel, 2>{c.front(), c.back()} : std::array<Pixel, 2>{c.back(), c.front()});
  }
  std::sort(got.begin(), got.end());
  // Around (1, 0): from the bottom edge's middle to the right edge's; around (0, 1): left to top.
  const std::vector<std::array<Pixel, 2>> want = {{Pixel{0, 0.5}, Pixel{0.5, 1}}, {Pixel{0.5, 0}, Pixel{1, 0.5}}};
  EXPECT_EQ(got, want);
}

}  // namespace
