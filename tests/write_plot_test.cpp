// dfp-solve's pictures on disk: the file made beside the target and renamed
// (a failed write leaves the old picture), PNG by the name, the options that
// concern the picture checked before anything is solved, and the picture of
// a global search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "solve.h"

namespace {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string out, err;
};

std::string contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
  std::fclose(f);
  return s;
}

Output run(std::vector<std::string> args) {
  args.insert(args.begin(), "dfp-solve");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Output r;
  r.status = dfp::run_solve(int(argv.size()), argv.data(), in, out, err);
  std::fclose(in);
  r.out = contents(out);
  r.err = contents(err);
  return r;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A fresh, empty folder of its own for each test.
class WritePlot : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("write_plot_test_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The names in the folder, so that a stray temporary file shows.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
  fs::path dir_;
};

constexpr const char* kHimmelblau = "(x0^2+x1-11)^2 + (x0+x1^2-7)^2";
constexpr const char* kCamel = "(4 - 2.1*x0^2 + x0^4/3)*x0^2 + x0*x1 + (-4 + 4*x1^2)*x1^2";

TEST_F(WritePlot, ReplacesThePictureWholeAndLeavesNoTemporaryFile) {
  const fs::path svg = dir_ / "p.svg";
  write_text(svg, "old picture");
  const Output r = run({"-q", "--plot", svg.string(), kHimmelblau});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = file_text(svg);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
  EXPECT_EQ(names(), std::vector<std::string>{"p.svg"});
}

// A picture that cannot be finished leaves the old one as it was: here the
// PNG converter found on PATH fails.
TEST_F(WritePlot, FailedWriteLeavesTheOldPictureWhole) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path fake = bin / dfp::kPngConverter;
  write_text(fake, "#!/bin/sh\necho partial\nexit 1\n");
  fs::permissions(fake, fs::perms::owner_all);
  const fs::path png = dir_ / "p.png";
  write_text(png, "old picture");
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  ::setenv("PATH", bin.c_str(), 1);
  const Output r = run({"-q", "--plot", png.string(), kHimmelblau});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("failed to render the PNG"), std::string::npos) << r.err;
  EXPECT_EQ(file_text(png), "old picture");
  EXPECT_EQ(names(), (std::vector<std::string>{"bin", "p.png"}));
  // And with no converter at all the PNG is refused before solving.
  ::setenv("PATH", (dir_ / "none").c_str(), 1);
  const Output missing = run({"--plot", png.string(), kHimmelblau});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("needs rsvg-convert"), std::string::npos) << missing.err;
}

// A name ending in .png (any case) gets a PNG: the signature of the format.
TEST_F(WritePlot, PngByTheName) {
  for (const char* name : {"p.png", "q.PNG"}) {
    const fs::path png = dir_ / name;
    const Output r = run({"-q", "--plot", png.string(), kHimmelblau});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = file_text(png);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
  }
  EXPECT_FALSE(dfp::plot_file_is_png("p.png.svg"));
  EXPECT_FALSE(dfp::plot_file_is_png("png"));
}

// Usage errors of the picture are found before any solving: exit 2, nothing
// on standard output, no file made.
TEST_F(WritePlot, BadFolderAndBoxAreUsageErrorsBeforeSolving) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string svg = (dir_ / "p.svg").string();
  const Case cases[] = {
      {{"--plot", "/nonexistent-dir/x.svg", kHimmelblau}, "--plot '/nonexistent-dir/x.svg': cannot create a file"},
      {{"--plot", dir_.string(), kHimmelblau}, "is a folder, not a file"},
      {{"--plot", svg, "--box", "0 1e16 0 1", kHimmelblau}, "--box: the picture's box must lie within 1e15"},
      {{"--plot", svg, "--box", "1 0 0 1", kHimmelblau}, "--box: the low end of x0 must be below its high end"},
      {{"-q", "--plot", svg, "--box", "0 1e15 0 1", kHimmelblau}, ""},  // the limit itself is accepted
      {{"--global", "--plot", svg, "--box", "0 1 3 2", kCamel}, "--box: the low end of x1 must be below its high end"},
      {{"--fill", kHimmelblau}, "--fill does not apply without --plot: it colours the picture"},
  };
  for (const auto& c : cases) {
    const Output r = run(c.args);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      fs::remove(svg);
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(svg)) << c.message;
    fs::remove(svg);
  }
}

// The picture of a global search: the six camel minima, both of the least F
// marked global, and nothing of a single run (no path, start or end).
TEST_F(WritePlot, GlobalPictureMarksBothEqualLeastMinima) {
  const fs::path svg = dir_ / "g.svg";
  const Output r = run({"--global", "--box", "-2.2 2.2 -1.2 1.2", "--plot", svg.string(), "--fill", kCamel});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = file_text(svg);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("class=\"marker minimum global\""), 2u);
  EXPECT_EQ(count("class=\"marker minimum\""), 4u);
  for (const char* absent : {"class=\"path\"", "marker start", "marker end", "End point", "steps"})
    EXPECT_EQ(count(absent), 0u) << absent;
  EXPECT_EQ(count("class=\"colour-bar\""), 1u);
  EXPECT_EQ(std::system(("xmllint --noout " + svg.string()).c_str()), 0);
}

}  // namespace
