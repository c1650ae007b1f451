#include "output/plots.h"

#include <fcntl.h>
#include <plplot/plplot.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "output/files.h"
#include "base/numbers.h"
#include "core/summary.h"

namespace qel::trace {

namespace fs = std::filesystem;

namespace {

// Text height relative to PLplot's default, which is large on a page of this
// many pixels.
constexpr PLFLT kTextScale = 0.62;

// Colour map 0 indices, set in BeginPage.
enum Colour : PLINT { kWhite = 0, kBlack = 1, kRed = 2, kBlue = 3, kGreen = 4, kMagenta = 5, kGrey = 6 };

// PLplot reports errors it survives through the abort handler; they are
// collected here and turn the picture into a failed write.
std::string plot_errors;

void OnPlotError(PLCHAR_VECTOR message) {
  if (!plot_errors.empty()) plot_errors += "; ";
  plot_errors += message;
}

const char* Device(const std::string& format) {
  if (format == "svg") return "svgcairo";
  if (format == "pdf") return "pdfcairo";
  return "pngcairo";
}

// Opens a white page of `width` x `height` pixels (points for PDF and SVG) on
// the cairo device of `format`, written to `file`.  PLplot keeps one current
// stream; every picture is drawn and closed before the next one starts.
void BeginPage(const fs::path& file, const std::string& format, PLINT width, PLINT height) {
  plot_errors.clear();
  plsabort(OnPlotError);
  plsdev(Device(format));
  plsfnam(file.c_str());
  plspage(0.0, 0.0, width, height, 0, 0);
  plscmap0n(16);
  plscol0(kWhite, 255, 255, 255);
  plscol0(kBlack, 0, 0, 0);
  plscol0(kRed, 214, 39, 40);
  plscol0(kBlue, 31, 119, 180);
  plscol0(kGreen, 44, 160, 44);
  plscol0(kMagenta, 148, 103, 189);
  plscol0(kGrey, 150, 150, 150);
  plinit();
  pladv(0);
  plcol0(kBlack);
  plschr(0.0, kTextScale);
}

// Colour map 1 for densities: pale yellow through orange and red to near black.
void DensityColours() {
  const PLFLT position[] = {0.0, 0.35, 0.7, 1.0};
  const PLFLT red[] = {1.0, 0.99, 0.80, 0.25};
  const PLFLT green[] = {0.95, 0.60, 0.10, 0.0};
  const PLFLT blue[] = {0.60, 0.15, 0.10, 0.05};
  plscmap1l(1, 4, position, red, green, blue, nullptr);
}

// A mark on a direction map: the projection of a unit direction.  The legend
// shows `symbol`; on the disk the same shape is drawn as lines about the exact
// point, since text glyphs sit a little off their reference point.
enum class Shape { kSquare, kCircle, kDiamond, kTriangle };

struct Mark {
  std::string label;
  const char* symbol;
  Shape shape;
  Colour colour;
  Vec3 direction;
};

void DrawShape(Shape shape, PLFLT x, PLFLT y) {
  constexpr PLFLT r = 0.035;  // in direction cosines
  plwidth(2.0);
  switch (shape) {
    case Shape::kCircle:
      plarc(x, y, r, r, 0.0, 360.0, 0.0, 0);
      break;
    case Shape::kSquare: {
      const PLFLT px[] = {x - r, x + r, x + r, x - r, x - r}, py[] = {y - r, y - r, y + r, y + r, y - r};
      plline(5, px, py);
      break;
    }
    case Shape::kDiamond: {
      const PLFLT px[] = {x, x + r, x, x - r, x}, py[] = {y - r, y, y + r, y, y - r};
      plline(5, px, py);
      break;
    }
    case Shape::kTriangle: {
      const PLFLT px[] = {x - r, x + r, x, x - r}, py[] = {y - 0.6 * r, y - 0.6 * r, y + r, y - 0.6 * r};
      plline(4, px, py);
      break;
    }
  }
  plwidth(1.0);
}

// Data markers drawn as polygons about their exact points.  Text glyphs such
// as "●" sit a little off their reference point (about 1 % of a fraction axis
// here), which a reader would take for the value.
enum class Marker { kDisc, kBox, kOpenBox, kUpTriangle, kDownTriangle };

void DrawMarkers(Marker marker, const std::vector<PLFLT>& x, const std::vector<PLFLT>& y) {
  // World units per millimetre of the current viewport, in x and in y.
  PLFLT page_x0, page_x1, page_y0, page_y1, vp_x0, vp_x1, vp_y0, vp_y1, w_x0, w_x1, w_y0, w_y1;
  plgspa(&page_x0, &page_x1, &page_y0, &page_y1);
  plgvpd(&vp_x0, &vp_x1, &vp_y0, &vp_y1);
  plgvpw(&w_x0, &w_x1, &w_y0, &w_y1);
  constexpr PLFLT kHalfSizeMm = 1.9;
  const PLFLT rx = kHalfSizeMm * (w_x1 - w_x0) / ((vp_x1 - vp_x0) * (page_x1 - page_x0));
  const PLFLT ry = kHalfSizeMm * (w_y1 - w_y0) / ((vp_y1 - vp_y0) * (page_y1 - page_y0));
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    std::vector<PLFLT> px, py;
    auto corner = [&](PLFLT dx, PLFLT dy) {
      px.push_back(x[i] + dx * rx);
      py.push_back(y[i] + dy * ry);
    };
    switch (marker) {
      case Marker::kDisc:
        for (int k = 0; k < 24; ++k) corner(std::cos(k * M_PI / 12.0), std::sin(k * M_PI / 12.0));
        break;
      case Marker::kBox:
      case Marker::kOpenBox:
        corner(-0.9, -0.9), corner(0.9, -0.9), corner(0.9, 0.9), corner(-0.9, 0.9);
        break;
      case Marker::kUpTriangle:
        corner(-1.0, -0.6), corner(1.0, -0.6), corner(0.0, 1.1);
        break;
      case Marker::kDownTriangle:
        corner(-1.0, 0.6), corner(1.0, 0.6), corner(0.0, -1.1);
        break;
    }
    if (marker == Marker::kOpenBox) {
      corner(-0.9, -0.9);
      plwidth(1.5);
      plline(static_cast<PLINT>(px.size()), px.data(), py.data());
      plwidth(1.0);
    } else {
      plfill(static_cast<PLINT>(px.size()), px.data(), py.data());
    }
  }
}

// Ends the page and checks what was written: PLplot's errors, and that the
// file is complete for its format (cairo reports write errors to nobody).
void EndPage(const fs::path& file, const std::string& format) {
  plend();
  if (!plot_errors.empty()) throw std::runtime_error("PLplot: " + plot_errors);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string tail = bytes.substr(bytes.size() > 64 ? bytes.size() - 64 : 0);
  const bool whole = format == "png"   ? bytes.size() > 20 && tail.find("IEND") != std::string::npos
                     : format == "svg" ? tail.find("</svg>") != std::string::npos
                                       : tail.find("%%EOF") != std::string::npos;
  if (!whole) throw std::runtime_error("the picture is incomplete (disk full?)");
}

constexpr int kBins = kMapBins;

void DrawDisk(const NormalFrame& frame, const std::vector<std::uint64_t>& bins, std::uint64_t total, bool front,
              const std::vector<Mark>& marks, PLFLT x0, PLFLT x1) {
  // PLplot's images are indexed [x][y]: columns of u.
  std::vector<double> counts(static_cast<std::size_t>(kBins) * kBins, 0.0);
  std::uint64_t on_side = 0;
  for (int v = 0; v < kBins && !bins.empty(); ++v)
    for (int u = 0; u < kBins; ++u) {
      const std::uint64_t n = bins[static_cast<std::size_t>(v) * kBins + u];
      on_side += n;
      counts[static_cast<std::size_t>(u) * kBins + v] = static_cast<double>(n);
    }
  plvpas(x0, x1, 0.25, 0.84, 1.0);
  plwind(-1.0, 1.0, -1.0, 1.0);
  double top = 0.0;
  std::vector<PLFLT> shade(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Empty bins fall below the plotted range and stay white.
    shade[i] = counts[i] > 0.0 ? std::log10(counts[i]) : -1.0;
    top = std::max(top, shade[i]);
  }
  if (top <= 0.0) top = 1.0;
  std::vector<const PLFLT*> columns(kBins);
  for (int i = 0; i < kBins; ++i) columns[i] = &shade[static_cast<std::size_t>(i) * kBins];

  if (on_side > 0) plimagefr(columns.data(), kBins, kBins, -1.0, 1.0, -1.0, 1.0, 0.0, top, 0.0, top, nullptr, nullptr);
  plcol0(kGrey);
  plarc(0.0, 0.0, 1.0, 1.0, 0.0, 360.0, 0.0, 0);
  plcol0(kBlack);
  plbox("bcnst", 0.5, 5, "bcnstv", 0.5, 5);
  pllab("u·out (direction cosine)", "v·out (direction cosine)", "");
  const double share = total == 0 ? 0.0 : 100.0 * static_cast<double>(on_side) / static_cast<double>(total);
  char heading[128];
  std::snprintf(heading, sizeof heading, "%s side (out·n %s 0): %.4g %% of rays", front ? "front" : "back",
                front ? ">" : "<", share);
  plmtex("t", 1.2, 0.5, 0.5, heading);

  std::vector<const Mark*> shown;
  for (const Mark& m : marks) {
    const double side = Dot(m.direction, frame.n);
    if (!(front ? side > 0.0 : side < 0.0)) continue;
    const PLFLT x = Dot(m.direction, frame.u);
    const PLFLT y = Dot(m.direction, frame.v);
    plcol0(m.colour);
    DrawShape(m.shape, x, y);
    shown.push_back(&m);
  }

  if (on_side == 0) {
    // Neutral, on the line of the disk farthest from the markers under the
    // text's width (|u| < 0.65), low in the disk when nothing is in the way.
    PLFLT best_y = -0.8, best_clearance = -1.0;
    for (const PLFLT y : {-0.8, 0.8, -0.4, 0.4, 0.0}) {
      PLFLT clearance = 10.0;
      for (const Mark* m : shown) {
        const PLFLT u = Dot(m->direction, frame.u), v = Dot(m->direction, frame.v);
        if (std::fabs(u) < 0.65) clearance = std::min(clearance, std::fabs(v - y));
      }
      if (clearance > best_clearance + 1e-9) best_y = y, best_clearance = clearance;
    }
    plcol0(kGrey);
    plptex(0.0, best_y, 1.0, 0.0, 0.5, "no rays leave on this side");
    plcol0(kBlack);
  }

  PLFLT width = 0.0, height = 0.0;
  const PLINT label_opts[] = {PL_COLORBAR_LABEL_RIGHT};
  char bin_label[96];
  std::snprintf(bin_label, sizeof bin_label, "rays per bin (bin %.4g × %.4g in u·out, v·out)", 2.0 / kBins,
                2.0 / kBins);
  const char* labels[] = {bin_label};
  const char* axis_opts[] = {"bcvtml"};
  const PLFLT ticks[] = {0.0};
  const PLINT sub_ticks[] = {0};
  const PLINT n_values[] = {2};
  const PLFLT range[] = {0.0, top};
  const PLFLT* values[] = {range};
  plcol0(kBlack);
  if (on_side > 0)
    plcolorbar(&width, &height, PL_COLORBAR_IMAGE, PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, 0.03, 0.0, 0.04, 1.0,
               kWhite, kBlack, PL_LEGEND_BOUNDING_BOX, 0.0, 0.0, 0, 0.0, 1, label_opts, labels, 1, axis_opts, ticks,
               sub_ticks, n_values, values);

  if (shown.empty()) return;
  const PLINT n = static_cast<PLINT>(shown.size());
  std::vector<PLINT> opts(n, PL_LEGEND_SYMBOL), colours(n), numbers(n, 1), zeros(n, 0);
  std::vector<PLFLT> scales(n, 1.4 * kTextScale), widths(n, 1.0);
  std::vector<const char*> texts(n), symbols(n);
  for (PLINT i = 0; i < n; ++i) {
    colours[i] = shown[i]->colour;
    texts[i] = shown[i]->label.c_str();
    symbols[i] = shown[i]->symbol;
  }
  pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE,
           0.0, 0.14, 0.05, kWhite, kBlack, 1, n, 1, n, opts.data(), 1.0, kTextScale, 1.8, 0.0, colours.data(),
           texts.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, colours.data(), scales.data(),
           numbers.data(), symbols.data());
}

void PageTitle(const std::string& title, const std::string& subtitle) {
  plvpor(0.0, 1.0, 0.0, 1.0);
  plwind(0.0, 1.0, 0.0, 1.0);
  plcol0(kBlack);
  plschr(0.0, 1.15 * kTextScale);
  plptex(0.5, 0.955, 1.0, 0.0, 0.5, title.c_str());
  plschr(0.0, 0.9 * kTextScale);
  plptex(0.5, 0.915, 1.0, 0.0, 0.5, subtitle.c_str());
  plschr(0.0, kTextScale);
}

// PLplot ends the process with exit() on the errors it does not survive (a
// file it cannot open, for one: it then even asks on stdin for another name),
// and its exit handler (plsexit) cannot stop that, only run before it.  So
// each picture is drawn in a child process of its own: whatever PLplot or
// cairo do there, the tool learns it as this picture's error and goes on.
// The child reads nothing (stdin is /dev/null), sends what it would print to
// stderr up a pipe, and ends with _exit, which flushes none of the stdio
// buffers it shares with the tool.
int ChildExitHandler(PLCHAR_VECTOR message) {
  const std::string text = std::string("PLplot: ") + (message != nullptr ? message : "fatal error") + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  ::_exit(3);
}

// PLplot could not open the file it was to draw into.
struct CannotOpen {};

void InChildProcess(const std::function<void()>& draw) {
  std::fflush(nullptr);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error(std::string("cannot start drawing: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    throw std::runtime_error(std::string("cannot start drawing: ") + std::strerror(error));
  }
  if (child == 0) {
    ::close(pipe_ends[0]);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[1]);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    plsexit(ChildExitHandler);
    int status = 0;
    try {
      draw();
    } catch (const std::exception& e) {
      const std::string text = std::string(e.what()) + "\n";
      [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      status = 2;
    }
    ::_exit(status);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (n > 0)
      said.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // The child's last line says what went wrong.
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  std::string why = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
  if (said.find("Can't open ") != std::string::npos) throw CannotOpen();
  if (WIFSIGNALED(status))
    why = "the drawing process was ended by signal " + std::to_string(WTERMSIG(status)) +
          (why.empty() ? "" : " (" + why + ")");
  if (why.empty()) why = "the drawing process exited with status " + std::to_string(WEXITSTATUS(status));
  throw std::runtime_error(why);
}

// Writes `file` whole (WriteWhole), drawn into its temporary by `draw` in a
// child process.
void DrawWhole(const fs::path& file, const std::function<void(const fs::path&)>& draw) {
  WriteWhole(file, [&](const fs::path& temporary) {
    try {
      InChildProcess([&] { draw(temporary); });
    } catch (const CannotOpen&) {
      // PLplot does not say why: the system does, when asked to create the
      // same file.
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      const int error = errno;
      if (fd >= 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
      }
      throw std::runtime_error(std::string("PLplot cannot open the file") +
                               (fd < 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
  });
}

// The scene in one line, for picture subtitles.
std::string SceneLine(const Scene& s) {
  return std::string(s.refract ? "refract " : "mirror ") + Shortest(s.index_arrived) + "→" + Shortest(s.index_entered) +
         ", normal (" + Shortest(s.normal.x) + ", " + Shortest(s.normal.y) + ", " + Shortest(s.normal.z) +
         "), orientation " + Shortest(s.orientation_deg) + "°, azimuth " + Shortest(s.azimuth_deg) + "°, " +
         Count(s.rays, "ray", "rays");
}

// Throws std::runtime_error when PLplot lacks the cairo device of a format.
void RequireDevices(const std::vector<std::string>& formats) {
  // plgDevs fills arrays the caller provides; count goes in as their length.
  std::vector<const char*> menu_storage(256), device_storage(256);
  const char** menus = menu_storage.data();
  const char** devices = device_storage.data();
  PLINT count = static_cast<PLINT>(device_storage.size());
  plgDevs(&menus, &devices, &count);
  for (const std::string& format : formats) {
    bool found = false;
    for (PLINT i = 0; i < count; ++i) found = found || std::strcmp(devices[i], Device(format)) == 0;
    if (!found)
      throw std::runtime_error(std::string("PLplot has no ") + Device(format) +
                               " device (install plplot-driver-cairo)");
  }
}

// Two direction-cosine disks, one for each side of the surface: the binned
// outgoing directions on (u, v) of the normal's frame, shaded by the log of
// the ray count per bin, with the specular directions marked.
void DrawDirectionMaps(const fs::path& file, const std::string& format, const std::string& title,
                       const std::string& subtitle, const Scene& scene, const AngleSummary& summary, const Bins& bins) {
  const Expected& expected = summary.expected;
  // A facet exit on the wrong side of the surface is where the library would
  // send the ray before replacing it by a diffuse direction.
  const Vec3 n = expected.frame.n;
  const std::string replaced = " (replaced by diffuse)";
  const bool surface_tir = scene.refract && !expected.surface_refracted;
  // The directions summary.json lists, but for the incident ray, which arrives
  // rather than leaves; in mirror mode that list has no surface refraction.
  std::vector<Mark> marks;
  for (const Specular& s : SpecularDirections(scene, expected)) {
    const Vec3& d = s.direction;
    if (s.name == "surface_mirror")
      marks.push_back(
          {surface_tir ? "surface mirror (no refraction: TIR)" : "surface mirror", "□", Shape::kSquare, kBlue, d});
    else if (s.name == "surface_refracted")
      marks.push_back({"surface refraction", "○", Shape::kCircle, kGreen, d});
    else if (s.name == "facet_transmitted")
      marks.push_back({"facet transmission" + (Dot(d, n) < 0.0 ? replaced : ""), "◇", Shape::kDiamond, kMagenta, d});
    else if (s.name == "facet_reflected")
      marks.push_back({"facet reflection" + (Dot(d, n) > 0.0 ? replaced : ""), "△", Shape::kTriangle, kRed, d});
  }

  DrawWhole(file, [&](const fs::path& temporary) {
    BeginPage(temporary, format, 1400, 820);
    DensityColours();
    PageTitle(title, subtitle);
    DrawDisk(expected.frame, bins.front, summary.rays, true, marks, 0.06, 0.42);
    DrawDisk(expected.frame, bins.back, summary.rays, false, marks, 0.55, 0.91);
    EndPage(temporary, format);
  });
}

// The facet-transmitted, diffuse, front and back fractions against the
// incidence angle with their intervals, the facet's Fresnel transmittance as a
// curve, and the angles where the facet is met from behind.
void DrawSweep(const fs::path& file, const std::string& format, const std::string& title, const std::string& subtitle,
               const Scene& scene, const std::vector<AngleSummary>& summaries) {
  std::vector<double> angles;
  for (const AngleSummary& s : summaries) angles.push_back(s.polar_deg);
  const SweepAxis axis = SweepAxisFor(angles);
  const double x_min = axis.min, x_max = axis.max, x_tick = axis.tick;
  const double span = x_max - x_min;

  std::vector<PLFLT> curve_x, curve_t;
  for (int i = 0; i <= 900; ++i) {
    const double theta = x_min + span * i / 900.0;
    curve_x.push_back(theta);
    curve_t.push_back(FresnelOrZero(ExpectedAt(scene, theta)));
  }
  struct Series {
    std::vector<PLFLT> y, low, high;
  };
  Series transmitted, diffuse, front, back;
  std::vector<PLFLT> x, behind_x, behind_y;
  auto add = [](Series& series, std::uint64_t k, std::uint64_t n) {
    const auto [low, high] = Wilson95(k, n);
    series.y.push_back(Fraction(k, n));
    series.low.push_back(low);
    series.high.push_back(high);
  };
  for (const AngleSummary& s : summaries) {
    x.push_back(s.polar_deg);
    add(transmitted, s.transmitted, s.rays);
    add(diffuse, s.diffuse, s.rays);
    add(front, s.front, s.rays);
    add(back, s.back, s.rays);
    if (FacetFromBehind(s.expected)) {
      behind_x.push_back(s.polar_deg);
      behind_y.push_back(1.08);
    }
  }

  DrawWhole(file, [&](const fs::path& temporary) {
    BeginPage(temporary, format, 1000, 760);
    PageTitle(title, subtitle);
    plvpor(0.08, 0.97, 0.36, 0.86);
    plwind(x_min, x_max, -0.03, 1.12);
    plcol0(kGrey);
    plbox("g", x_tick, 0, "g", 0.1, 0);
    plcol0(kBlack);
    plbox("bcnst", x_tick, 2, "bcnstv", 0.1, 2);
    pllab("incidence polar angle #gh (degrees)", "fraction of rays (bars: 95 % Wilson interval)", "");
    const PLINT n = static_cast<PLINT>(x.size());
    const struct {
      Series* series;
      Colour colour;
      Marker marker;
    } shown[] = {{&front, kGrey, Marker::kOpenBox},
                 {&back, kBlack, Marker::kBox},
                 {&transmitted, kRed, Marker::kDisc},
                 {&diffuse, kGreen, Marker::kUpTriangle}};
    for (const auto& s : shown) {
      plcol0(s.colour);
      plerry(n, x.data(), s.series->low.data(), s.series->high.data());
      DrawMarkers(s.marker, x, s.series->y);
    }
    if (!behind_x.empty()) {
      plcol0(kMagenta);
      DrawMarkers(Marker::kDownTriangle, behind_x, behind_y);
    }
    // The expected curve last, on top: it passes through the points it
    // predicts, not under them.
    plcol0(kBlue);
    plwidth(2.0);
    plline(static_cast<PLINT>(curve_x.size()), curve_x.data(), curve_t.data());
    plwidth(1.0);

    const PLINT opts[] = {PL_LEGEND_LINE,   PL_LEGEND_SYMBOL, PL_LEGEND_SYMBOL,
                          PL_LEGEND_SYMBOL, PL_LEGEND_SYMBOL, PL_LEGEND_SYMBOL};
    const PLINT colours[] = {kBlue, kRed, kGreen, kGrey, kBlack, kMagenta};
    const char* texts[] = {
        "facet Fresnel transmittance T (computed by qel-trace)", "fraction transmitted by the facet (slot 15 = 1)",
        "fraction sent to the diffuse direction (re-derived)",   "fraction leaving on the front side (out·n > 0)",
        "fraction leaving on the back side (out·n < 0)",         "facet met from behind: the model reflects every ray"};
    const PLINT styles[] = {1, 1, 1, 1, 1, 1};
    const PLFLT widths[] = {2.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    const PLFLT scales[] = {kTextScale, kTextScale, kTextScale, kTextScale, kTextScale, kTextScale};
    const PLINT numbers[] = {1, 1, 1, 1, 1, 1};
    const char* symbols[] = {"", "●", "▲", "□", "■", "▼"};
    const PLINT entries = behind_x.empty() ? 5 : 6;
    PLFLT width = 0.0, height = 0.0;
    plcol0(kBlack);
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE,
             0.0, 0.15, 0.08, kWhite, kBlack, 1, entries, 1, entries, opts, 1.0, kTextScale, 2.0, 0.0, colours, texts,
             nullptr, nullptr, nullptr, nullptr, colours, styles, widths, colours, scales, numbers, symbols);
    EndPage(temporary, format);
  });
}

// The fraction of rays per steradian in the plane of incidence, against the
// angle from the normal, on each side of the surface.
void DrawProfile(const fs::path& file, const std::string& format, const std::string& title, const std::string& subtitle,
                 const Scene& scene, const AngleSummary& summary, const Bins& bins) {
  // The lobe's numbers in the plane of incidence (core/summary.h), as
  // summary.json and the report have them: the specular side (azimuth
  // p + 180) at positive angles, the side the ray comes from at negative
  // ones, one curve per side of the surface, the angle from +n (front) or -n
  // (back).  A bin without rays has no place on the logarithmic axis.
  std::vector<PLFLT> fx, fy, bx, by;
  double top = -12.0, bottom = 12.0;
  for (const LobeCurve& c : Lobe(scene, summary.rays, bins.distribution)) {
    if (std::string(c.plane) != "incidence") continue;
    const bool front = std::string(c.side) == "front";
    for (std::size_t i = 0; i < c.angle_deg.size(); ++i) {
      if (c.rays[i] == 0) continue;
      const double value = std::log10(c.per_sr[i]);
      top = std::max(top, value);
      bottom = std::min(bottom, value);
      (front ? fx : bx).push_back(c.angle_deg[i]);
      (front ? fy : by).push_back(value);
    }
  }
  auto sort_by_x = [](std::vector<PLFLT>& xs, std::vector<PLFLT>& ys) {
    std::vector<std::size_t> order(xs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return xs[a] < xs[b]; });
    std::vector<PLFLT> x2, y2;
    for (const std::size_t i : order) {
      x2.push_back(xs[i]);
      y2.push_back(ys[i]);
    }
    xs.swap(x2);
    ys.swap(y2);
  };
  sort_by_x(fx, fy);
  sort_by_x(bx, by);
  if (bottom > top) bottom = top = 0.0;
  const double y_min = std::floor(bottom - 0.2), y_max = std::ceil(top + 0.2);

  DrawWhole(file, [&](const fs::path& temporary) {
    BeginPage(temporary, format, 1000, 700);
    PageTitle(title, subtitle);
    plvpor(0.10, 0.97, 0.30, 0.86);
    plwind(-90.0, 90.0, y_min, y_max);
    plcol0(kGrey);
    plbox("g", 15.0, 0, "g", 1.0, 0);
    plcol0(kBlack);
    plbox("bcnst", 15.0, 3, "bcnstvl", 1.0, 0);
    char y_label[128];
    std::snprintf(y_label, sizeof y_label, "fraction of rays per sr (bins %.3g° × %.3g°)", kPolarBinDeg, kLobeWedgeDeg);
    pllab("angle from the normal in the plane of incidence (degrees; > 0 toward the specular side)", y_label, "");
    plcol0(kRed);
    if (!fx.empty()) {
      plline(static_cast<PLINT>(fx.size()), fx.data(), fy.data());
      DrawMarkers(Marker::kDisc, fx, fy);
    }
    plcol0(kBlue);
    if (!bx.empty()) {
      plline(static_cast<PLINT>(bx.size()), bx.data(), by.data());
      DrawMarkers(Marker::kBox, bx, by);
    }
    const PLINT opts[] = {PL_LEGEND_LINE | PL_LEGEND_SYMBOL, PL_LEGEND_LINE | PL_LEGEND_SYMBOL};
    const PLINT colours[] = {kRed, kBlue};
    const char* texts[] = {"front side (angle from +n)", "back side (angle from -n)"};
    const PLINT styles[] = {1, 1};
    const PLFLT widths[] = {1.0, 1.0};
    const PLFLT scales[] = {kTextScale, kTextScale};
    const PLINT numbers[] = {1, 1};
    const char* symbols[] = {"●", "■"};
    PLFLT width = 0.0, height = 0.0;
    plcol0(kBlack);
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE,
             0.0, 0.12, 0.08, kWhite, kBlack, 1, 2, 1, 2, opts, 1.0, kTextScale, 2.0, 0.0, colours, texts, nullptr,
             nullptr, nullptr, nullptr, colours, styles, widths, colours, scales, numbers, symbols);
    EndPage(temporary, format);
  });
}

}  // namespace

// Every format is drawn here: nothing to warn of.
std::vector<std::string> PictureFormats(const std::vector<std::string>& asked, std::vector<std::string>&) {
  std::vector<std::string> formats;
  for (const std::string& f : asked)
    if (f != "none" && std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
  RequireDevices(formats);
  return formats;
}

std::vector<fs::path> WritePictures(const fs::path& out, const std::vector<std::string>& formats, const Plan& plan,
                                    const Traced& traced, std::vector<std::string>& errors,
                                    const std::function<bool()>& stop) {
  std::vector<fs::path> written;
  auto attempt = [&](const fs::path& file, const std::function<void()>& draw) {
    if (stop && stop()) return;
    try {
      draw();
      written.push_back(file);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  };
  for (const std::string& format : formats) {
    if (plan.map_index && *plan.map_index < traced.summaries.size()) {
      const double angle = plan.angles[*plan.map_index];
      const AngleSummary& s = traced.summaries[*plan.map_index];
      const fs::path maps = out / ("directions-" + Degrees(angle) + "." + format);
      attempt(maps, [&] {
        DrawDirectionMaps(maps, format, "Outgoing directions at #gh = " + Degrees(angle) + "°", SceneLine(plan.scene),
                          plan.scene, s, traced.map_bins);
      });
      const fs::path profile = out / ("profile-" + Degrees(angle) + "." + format);
      attempt(profile, [&] {
        DrawProfile(profile, format, "In-plane scatter profile at #gh = " + Degrees(angle) + "°", SceneLine(plan.scene),
                    plan.scene, s, traced.map_bins);
      });
    }
    if (traced.summaries.size() > 1) {
      const fs::path sweep = out / ("sweep." + format);
      attempt(sweep, [&] {
        DrawSweep(sweep, format, "Facet transmission against the incidence angle", SceneLine(plan.scene), plan.scene,
                  traced.summaries);
      });
    }
  }
  return written;
}

SweepAxis SweepAxisFor(const std::vector<double>& angles) {
  double first = 90.0, last = 0.0;
  for (const double a : angles) {
    first = std::min(first, a);
    last = std::max(last, a);
  }
  if (first > last) first = 0.0, last = 90.0;
  const double margin = std::max(0.5, 0.03 * (last - first));
  SweepAxis axis;
  axis.min = std::max(0.0, first - margin);
  axis.max = std::min(90.0, last + margin);
  const double span = axis.max - axis.min;
  axis.tick = span > 45 ? 10.0 : span > 20 ? 5.0 : span > 8 ? 2.0 : span > 4 ? 1.0 : 0.5;
  return axis;
}

}  // namespace qel::trace
