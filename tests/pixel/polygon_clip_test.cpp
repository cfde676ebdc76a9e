// Polygon area clipping: the listed areas, orientation, the refusals, and clipped areas checked
// against areas worked out by hand geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pixel/polygon_clip.h"

namespace {

struct ClipCase {
  const char* what;
  std::vector<PolygonVertex> polygon;
  float xMin, xMax, yMin, yMax;
  float area;
};

const std::vector<PolygonVertex> kUnitSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
const std::vector<PolygonVertex> kTriangle = {{0, 0}, {2, 0}, {0, 2}};

const ClipCase kCases[] = {
    {"unit square in its own bounds", kUnitSquare, 0, 1, 0, 1, 1.0f},
    {"unit square, right half", kUnitSquare, 0.5f, 1, 0, 1, 0.5f},
    {"unit square, bounds larger", kUnitSquare, -5, 5, -5, 5, 1.0f},
    {"unit square, quarter at a corner", kUnitSquare, 0.5f, 3, 0.5f, 3, 0.25f},
    {"entirely outside", kUnitSquare, 2, 3, 2, 3, 0.0f},
    {"touching along an edge only", kUnitSquare, 1, 2, 0, 1, 0.0f},
    {"triangle over the unit square", kTriangle, 0, 1, 0, 1, 1.0f},
    {"triangle touching (1,1) only", kTriangle, 1, 2, 1, 2, 0.0f},
    // The triangle's part with x in [1, 2]: the corner triangle (1,0), (2,0), (1,1) of area 1/2.
    {"triangle, right strip", kTriangle, 1, 2, -1, 3, 0.5f},
    // y in [0.5, 1.5]: the trapezoid between y = 0.5 (width 1.5) and y = 1.5 (width 0.5).
    {"triangle, horizontal band", kTriangle, -1, 3, 0.5f, 1.5f, 1.0f},
    // A diamond of area 2 centred on (1, 1), cut to x <= 1: half.
    {"diamond, left half", {{1, 0}, {2, 1}, {1, 2}, {0, 1}}, -1, 1, -1, 3, 1.0f},
    // A line's quadrilateral crossing the pixel (0..1, 0..1) diagonally: its long edges are the
    // lines y = x - 0.2 and y = x + 0.2, and the band |y - x| <= 0.2 inside the square leaves
    // out two corner triangles of legs 0.8: area 1 - 0.8^2 = 0.36.
    {"thin diagonal band",
     {{-1 + 0.1, -1 - 0.1}, {2 + 0.1, 2 - 0.1}, {2 - 0.1, 2 + 0.1}, {-1 - 0.1, -1 + 0.1}},
     0, 1, 0, 1, 0.36f},
};

TEST(PolygonClip, AreasOfTheCasesInBothDirections) {
  for (const ClipCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const int32_t n = int32_t(c.polygon.size());
    EXPECT_NEAR(_ClipAreaConvexPolygon(c.polygon.data(), n, c.xMin, c.xMax, c.yMin, c.yMax), c.area, 1e-6);
    const std::vector<PolygonVertex> reversed(c.polygon.rbegin(), c.polygon.rend());
    EXPECT_NEAR(_ClipAreaConvexPolygon(reversed.data(), n, c.xMin, c.xMax, c.yMin, c.yMax), c.area, 1e-6);
  }
}

// A regular polygon of n vertices of radius 1 around (0, 0), counter-clockwise, the first at
// `start` degrees.
std::vector<PolygonVertex> Regular(int n, double start) {
  std::vector<PolygonVertex> p;
  for (int i = 0; i < n; ++i) {
    const double a = (start + 360.0 * i / n) * M_PI / 180.0;
    p.push_back({std::cos(a), std::sin(a)});
  }
  return p;
}

// Area of the corner cut off vertex i of p by the line coord = bound (x when onX): the triangle
// of the vertex and the two points where its edges meet the line.
double Cap(const std::vector<PolygonVertex>& p, int i, bool onX, double bound) {
  const int n = int(p.size());
  const PolygonVertex v = p[size_t(i)], a = p[size_t((i + n - 1) % n)], b = p[size_t((i + 1) % n)];
  auto meet = [&](PolygonVertex w) {
    const double t = onX ? (bound - v.x) / (w.x - v.x) : (bound - v.y) / (w.y - v.y);
    return PolygonVertex{v.x + t * (w.x - v.x), v.y + t * (w.y - v.y)};
  };
  const PolygonVertex pa = meet(a), pb = meet(b);
  return 0.5 * std::fabs((pa.x - v.x) * (pb.y - v.y) - (pa.y - v.y) * (pb.x - v.x));
}

TEST(PolygonClip, VertexCountLimits) {
  EXPECT_EQ(_ClipAreaConvexPolygon(kUnitSquare.data(), 2, 0, 1, 0, 1), 0.0f);
  EXPECT_EQ(_ClipAreaConvexPolygon(kUnitSquare.data(), 0, 0, 1, 0, 1), 0.0f);
  // A regular 15-gon turned by 5 degrees (vertices at 5, 29, ..., 341 degrees) has one extreme
  // vertex per side: x <= 0.97 cuts only the one at 5 degrees, x >= -0.97 only 173, y >= -0.95
  // only 269 and y <= 0.978 only 101. Each stage gains one vertex, 19 at the end, the most the
  // working arrays hold. Area: (15/2) sin 24 degrees less the four corner triangles.
  const std::vector<PolygonVertex> p15 = Regular(15, 5.0);
  const double whole = 7.5 * std::sin(2 * M_PI / 15);
  EXPECT_NEAR(_ClipAreaConvexPolygon(p15.data(), 15, -2, 2, -2, 2), whole, 1e-6);
  const double want = whole - Cap(p15, 0, true, 0.97f) - Cap(p15, 7, true, -0.97f) -
                      Cap(p15, 11, false, -0.95f) - Cap(p15, 4, false, 0.978f);
  EXPECT_NEAR(_ClipAreaConvexPolygon(p15.data(), 15, -0.97f, 0.97f, -0.95f, 0.978f), want, 1e-6);
  // 16 vertices do not fit the working arrays: refused.
  const std::vector<PolygonVertex> p16 = Regular(16, 0.0);
  EXPECT_EQ(_ClipAreaConvexPolygon(p16.data(), 16, -2, 2, -2, 2), 0.0f);
}

TEST(PolygonClip, ANonConvexPolygonThatWouldOverflowIsRefused) {
  // A 15-vertex comb whose seven teeth all cross the bound x >= 0.5: every tooth adds vertices,
  // more than the working arrays hold.
  std::vector<PolygonVertex> comb;
  for (int t = 0; t < 7; ++t) {
    comb.push_back({0.0, double(2 * t)});
    comb.push_back({1.0, double(2 * t) + 0.5});
  }
  comb.push_back({0.0, 14.0});
  ASSERT_EQ(comb.size(), 15u);
  EXPECT_EQ(_ClipAreaConvexPolygon(comb.data(), 15, 0.5f, 2, -1, 20), 0.0f);
}

}  // namespace
