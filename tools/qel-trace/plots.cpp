/*
 * Draws two kinds of PNG picture with PLplot: a pair of direction maps for one incidence, and a
 * sweep of ray fractions over the polar angle. Both work out their data first, then draw inside a
 * callback given to WriteWhole, which supplies the path to draw to. There BeginPage must come
 * first and plend last, because colours, text size, pen width, viewport and window are global
 * PLplot state that each helper changes for the next. RequirePngDevice checks that the device
 * BeginPage names is there at all.
 */
#include "plots.h"

#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "outputs.h"

namespace qel::trace {

namespace fs = std::filesystem;

namespace {

// Text height relative to PLplot's default, which is large on a page of this
// many pixels.
constexpr PLFLT kTextScale = 0.62;

// Colour map 0 indices, set in BeginPage.
enum Colour : PLINT { kWhite = 0, kBlack = 1, kRed = 2, kBlue = 3, kGreen = 4, kMagenta = 5, kGrey = 6 };

// Opens a white page of `width` x `height` pixels on the cairo PNG device,
// written to `file`.  PLplot keeps one current stream; every picture is drawn
// and closed before the next one starts.
void BeginPage(const fs::path& file, PLINT width, PLINT height) {
  // Device, file name, page size and colours are set before plinit, which opens the stream with
  // them. The pen colour and text size below act on the opened stream, so they follow it.
  plsdev("pngcairo");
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
  // The first argument selects RGB, and colours between the four control points are interpolated
  // linearly: 0.525, midway between 0.35 and 0.7, gives about (0.895, 0.35, 0.125).
  plscmap1l(1, 4, position, red, green, blue, nullptr);
}

// A mark on a direction map: the projection of a unit direction.  The legend
// shows `symbol`; on the disk the same shape is drawn as lines about the exact
// point, since text glyphs sit a little off their reference point.
enum class Shape { kSquare, kCircle, kDiamond, kTriangle };

// The direction must have unit length, since its components along u and v are used directly as
// plot coordinates in the unit disk. DrawDisk skips a mark whose direction lies exactly in the
// surface plane.
struct Mark {
  std::string label;
  const char* symbol;
  Shape shape;
  Colour colour;
  Vec3 direction;
};

void DrawShape(Shape shape, PLFLT x, PLFLT y) {
  // The disk's window is 2 units wide, so a shape 2r = 0.07 across takes 3.5 % of it.
  constexpr PLFLT r = 0.035;  // in direction cosines
  plwidth(2.0);
  switch (shape) {
    case Shape::kCircle:
      plarc(x, y, r, r, 0.0, 360.0, 0.0, 0);
      break;
    case Shape::kSquare: {
      // The first corner is repeated at the end to close the outline, here and in the other
      // polygons, so plline gets one point more than the shape has corners.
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
  // Pen width is global; without this reset the axes and outlines drawn later would be thick too.
  plwidth(1.0);
}

// Odd, so that the centre bin is centred on the normal.
constexpr int kBins = 121;

// Bin index of a direction cosine in [-1, 1]; out-of-range and NaN inputs are
// clamped in double before the conversion, which is then always defined.
int Bin(double cosine) {
  // Maps -1 to 0, 0 to 60.5 (bin 60, the centre) and 1 to 121, which the upper clamp brings down
  // to bin 120.
  double position = (cosine + 1.0) * (0.5 * kBins);
  // Negated on purpose: a NaN fails the comparison and so lands in bin 0, whereas "position < 0.0"
  // would let it through to the cast.
  if (!(position >= 0.0)) position = 0.0;
  if (position > kBins - 1) position = kBins - 1;
  return static_cast<int>(position);
}

// Draws one side's half of the map between x0 and x1, given as fractions of the page width. Later
// drawing covers earlier, so the order is image, outline and axes, then marks, and finally the
// colour bar and legend outside the disk.
void DrawDisk(const NormalFrame& frame, const std::vector<RayResult>& rays, bool front, const std::vector<Mark>& marks,
              PLFLT x0, PLFLT x1) {
  std::vector<double> counts(static_cast<std::size_t>(kBins) * kBins, 0.0);
  std::uint64_t on_side = 0;
  for (const RayResult& r : rays) {
    const double side = Dot(r.out, frame.n);
    // A ray with out·n of exactly 0, or NaN, belongs to neither side but still counts in
    // rays.size(), so the two headings' percentages can add up to less than 100.
    if (!(front ? side > 0.0 : side < 0.0)) continue;
    ++on_side;
    // u picks the block of kBins entries and v the place within it, matching the [x][y] order in
    // which plimagefr reads its rows.
    counts[static_cast<std::size_t>(Bin(Dot(r.out, frame.u))) * kBins + Bin(Dot(r.out, frame.v))] += 1.0;
  }
  // The aspect ratio of 1.0 keeps the unit circle round whatever the shape of the region.
  plvpas(x0, x1, 0.25, 0.84, 1.0);
  plwind(-1.0, 1.0, -1.0, 1.0);
  double top = 0.0;
  std::vector<PLFLT> shade(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Empty bins fall below the plotted range and stay white.
    shade[i] = counts[i] > 0.0 ? std::log10(counts[i]) : -1.0;
    top = std::max(top, shade[i]);
  }
  // With at most one ray in any bin the largest logarithm is 0, which would leave the colour range
  // without width. One ray plots as 0 and 1000 rays as 3.
  if (top <= 0.0) top = 1.0;
  std::vector<const PLFLT*> columns(kBins);
  // These point into shade, which must not be resized until the image is drawn.
  for (int i = 0; i < kBins; ++i) columns[i] = &shade[static_cast<std::size_t>(i) * kBins];

  if (on_side > 0) plimagefr(columns.data(), kBins, kBins, -1.0, 1.0, -1.0, 1.0, 0.0, top, 0.0, top, nullptr, nullptr);
  plcol0(kGrey);
  plarc(0.0, 0.0, 1.0, 1.0, 0.0, 360.0, 0.0, 0);
  plcol0(kBlack);
  plbox("bcnst", 0.5, 5, "bcnstv", 0.5, 5);
  pllab("u·out (direction cosine)", "v·out (direction cosine)", "");
  const double share = rays.empty() ? 0.0 : 100.0 * static_cast<double>(on_side) / static_cast<double>(rays.size());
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

  if (on_side == 0) plptex(0.0, 0.0, 1.0, 0.0, 0.5, "no rays leave on this side");

  PLFLT width = 0.0, height = 0.0;
  const PLINT label_opts[] = {PL_COLORBAR_LABEL_RIGHT};
  const char* labels[] = {"rays per bin"};
  // The "l" labels the axis logarithmically, so the range stays in log10 units while a value of 3
  // reads as 10 to the power 3, a count of rays.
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

  // A side with no marks gets no legend; the arrays below hold one entry per mark that was drawn.
  if (shown.empty()) return;
  const PLINT n = static_cast<PLINT>(shown.size());
  std::vector<PLINT> opts(n, PL_LEGEND_SYMBOL), colours(n), numbers(n, 1), zeros(n, 0);
  std::vector<PLFLT> scales(n, 1.4 * kTextScale), widths(n, 1.0);
  std::vector<const char*> texts(n), symbols(n);
  for (PLINT i = 0; i < n; ++i) {
    colours[i] = shown[i]->colour;
    // Borrowed from the caller's marks, which outlive the pllegend call.
    texts[i] = shown[i]->label.c_str();
    symbols[i] = shown[i]->symbol;
  }
  pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE,
           0.0, 0.14, 0.05, kWhite, kBlack, 1, n, 1, n, opts.data(), 1.0, kTextScale, 1.8, 0.0, colours.data(),
           texts.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, colours.data(),
           scales.data(), numbers.data(), symbols.data());
}

// Makes the whole page the viewport, with coordinates from 0 to 1, so it must run before the plots
// set their own. The text size is put back at the end because axis labels and headings depend on
// it.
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

}  // namespace

void RequirePngDevice() {
  // plgDevs fills arrays the caller provides; count goes in as their length.
  std::vector<const char*> menu_storage(256), device_storage(256);
  const char** menus = menu_storage.data();
  const char** devices = device_storage.data();
  PLINT count = static_cast<PLINT>(device_storage.size());
  plgDevs(&menus, &devices, &count);
  // plgDevs has replaced count with the number of devices it found, so the unused null entries of
  // the arrays are not compared.
  for (PLINT i = 0; i < count; ++i)
    if (std::strcmp(devices[i], "pngcairo") == 0) return;
  throw std::runtime_error("PLplot has no pngcairo device (install plplot-driver-cairo)");
}

void DrawDirectionMaps(const fs::path& png, const std::string& title, const std::string& subtitle,
                       const Expected& expected,
                       const std::vector<RayResult>& rays) {
  // A facet exit on the wrong side of the surface is where the library would
  // send the ray before replacing it by a diffuse direction.
  const Vec3 n = expected.frame.n;
  const std::string replaced = " (replaced by diffuse)";
  std::vector<Mark> marks = {{expected.surface_refracted ? "surface mirror" : "surface mirror (no refraction: TIR)", "□",
                              Shape::kSquare, kBlue, expected.surface_mirror}};
  if (expected.surface_refracted)
    marks.push_back({"surface refraction", "○", Shape::kCircle, kGreen, *expected.surface_refracted});
  // Under total internal reflection there is no transmitted direction to normalise, so the mark is
  // left out.
  if (!expected.facet.total_internal_reflection) {
    const Vec3 t = Unit(expected.facet.transmitted);
    marks.push_back({"facet transmission" + (Dot(t, n) < 0.0 ? replaced : ""), "◇", Shape::kDiamond, kMagenta, t});
  }
  const Vec3 r = Unit(expected.facet.reflected);
  marks.push_back({"facet reflection" + (Dot(r, n) > 0.0 ? replaced : ""), "△", Shape::kTriangle, kRed, r});

  WriteWhole(png, [&](const fs::path& temporary) {
    BeginPage(temporary, 1400, 820);
    DensityColours();
    PageTitle(title, subtitle);
    // Both disks get the full list of marks, and DrawDisk picks those on its own side. Front goes
    // on the left, back on the right, with the gaps left for the colour bars.
    DrawDisk(expected.frame, rays, true, marks, 0.06, 0.42);
    DrawDisk(expected.frame, rays, false, marks, 0.55, 0.91);
    // Closes the file before the callback returns, so that WriteWhole gets a finished picture.
    plend();
  });
}

void DrawSweep(const fs::path& png, const std::string& title, const std::string& subtitle, const Scene& scene,
               const std::vector<AngleSummary>& summaries) {
  std::vector<PLFLT> curve_x, curve_t;
  for (int i = 0; i <= 900; ++i) {
    // Multiplied rather than summed, so rounding errors do not build up over the 901 points from 0
    // to 90 degrees.
    const double theta = 0.1 * i;
    const Expected e = ExpectedAt(scene, theta);
    curve_x.push_back(theta);
    curve_t.push_back(e.facet.total_internal_reflection ? 0.0 : e.facet.transmittance);
  }
  std::vector<PLFLT> x, transmitted, diffuse;
  for (const AngleSummary& s : summaries) {
    const double n = static_cast<double>(s.rays);
    x.push_back(s.polar_deg);
    // Counts become fractions of that angle's own rays, comparable with the curve: 250 of 1000
    // plots as 0.25.
    transmitted.push_back(static_cast<double>(s.transmitted) / n);
    diffuse.push_back(static_cast<double>(s.diffuse) / n);
  }

  WriteWhole(png, [&](const fs::path& temporary) {
    BeginPage(temporary, 1000, 700);
    PageTitle(title, subtitle);
    plvpor(0.08, 0.97, 0.30, 0.86);
    // The margin below 0 and above 1 keeps symbols at those values clear of the frame.
    plwind(0.0, 90.0, -0.03, 1.05);
    plcol0(kGrey);
    // The grey grid goes first, so that the black frame, the curve and the symbols lie over it.
    plbox("g", 10.0, 0, "g", 0.1, 0);
    plcol0(kBlack);
    plbox("bcnst", 10.0, 2, "bcnstv", 0.1, 2);
    // "#gh" is PLplot's escape for the Greek letter theta.
    pllab("incidence polar angle #gh (degrees)", "fraction of rays", "");
    plcol0(kBlue);
    plwidth(2.0);
    plline(static_cast<PLINT>(curve_x.size()), curve_x.data(), curve_t.data());
    plwidth(1.0);
    const PLINT n = static_cast<PLINT>(x.size());
    plcol0(kRed);
    plstring(n, x.data(), transmitted.data(), "●");
    plcol0(kGreen);
    plstring(n, x.data(), diffuse.data(), "▲");

    // The arrays from here on are parallel: entry 0 is the curve, 1 the transmitted and 2 the
    // diffuse points. Colours and symbols must match those used in the drawing calls above.
    const PLINT opts[] = {PL_LEGEND_LINE, PL_LEGEND_SYMBOL, PL_LEGEND_SYMBOL};
    const PLINT colours[] = {kBlue, kRed, kGreen};
    const char* texts[] = {"facet Fresnel transmittance T (computed by qel-trace)",
                           "fraction transmitted by the facet (slot 15 = 1)",
                           "fraction sent to the diffuse direction (re-derived)"};
    const PLINT styles[] = {1, 1, 1};
    const PLFLT widths[] = {2.0, 1.0, 1.0};
    const PLFLT scales[] = {kTextScale, kTextScale, kTextScale};
    const PLINT numbers[] = {1, 1, 1};
    const char* symbols[] = {"", "●", "▲"};
    PLFLT width = 0.0, height = 0.0;
    plcol0(kBlack);
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE, 0.0, 0.12, 0.08, kWhite, kBlack, 1, 3, 1, 3, opts, 1.0, kTextScale,
             2.0, 0.0, colours, texts, nullptr, nullptr, nullptr, nullptr, colours, styles, widths, colours, scales,
             numbers, symbols);
    plend();
  });
}

}  // namespace qel::trace
