// Sutherland-Hodgman clipping of a convex polygon against the four half-planes x >= xMin,
// x <= xMax, y >= yMin, y <= yMax, in that order, then the shoelace area in double precision.
// Each stage reads the closed polygon of one working array and writes the next, closed again,
// into the other. Intersections follow the line through the edge's two vertices: with a vertical
// bound x = b, t = (b - x0) / (x1 - x0) and y = t*y1 + (1 - t)*y0, and the same with x and y
// exchanged for a horizontal bound.
#include "pixel/polygon_clip.h"

#include <cmath>

namespace {

constexpr int kWorkVertices = 20;

// The four half-planes: which coordinate is bounded, and whether the inside lies above the bound.
enum class Side { kLow, kHigh };

inline bool Inside(const PolygonVertex& p, bool onX, Side side, double bound) {
  const double v = onX ? p.x : p.y;
  return side == Side::kLow ? v >= bound : v <= bound;
}

inline PolygonVertex Cross(const PolygonVertex& a, const PolygonVertex& b, bool onX, double bound) {
  if (onX) {
    const double t = (bound - a.x) / (b.x - a.x);
    return PolygonVertex{bound, t * b.y + (1.0 - t) * a.y};
  }
  const double t = (bound - a.y) / (b.y - a.y);
  return PolygonVertex{t * b.x + (1.0 - t) * a.x, bound};
}

// One stage: `in` holds n vertices plus the closing copy. Writes the clipped polygon and its
// closing copy to `out` and returns its vertex count (without the copy), or -1 when it would not
// fit the working array.
int ClipStage(const PolygonVertex* in, int n, PolygonVertex* out, bool onX, Side side,
              double bound) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const PolygonVertex& a = in[i];
    const PolygonVertex& b = in[i + 1];
    const bool aIn = Inside(a, onX, side, bound);
    const bool bIn = Inside(b, onX, side, bound);
    if (aIn) {
      if (m >= kWorkVertices - 1) return -1;
      out[m++] = a;
      if (!bIn) {
        if (m >= kWorkVertices - 1) return -1;
        out[m++] = Cross(a, b, onX, bound);
      }
    } else if (bIn) {
      if (m >= kWorkVertices - 1) return -1;
      out[m++] = Cross(a, b, onX, bound);
    }
  }
  if (m > 0) out[m] = out[0];
  return m;
}

}  // namespace

float _ClipAreaConvexPolygon(const PolygonVertex* vertices, int32_t count, float xMin, float xMax,
                             float yMin, float yMax) {
  if (count < 3 || count > kClipMaxVertices || !vertices) return 0.0f;
  PolygonVertex a[kWorkVertices];
  PolygonVertex b[kWorkVertices];
  for (int i = 0; i < count; ++i) a[i] = vertices[i];
  a[count] = a[0];

  int n = count;
  n = ClipStage(a, n, b, true, Side::kLow, xMin);
  if (n < 3) return 0.0f;
  n = ClipStage(b, n, a, true, Side::kHigh, xMax);
  if (n < 3) return 0.0f;
  n = ClipStage(a, n, b, false, Side::kLow, yMin);
  if (n < 3) return 0.0f;
  n = ClipStage(b, n, a, false, Side::kHigh, yMax);
  if (n < 3) return 0.0f;

  double area = 0.0;
  for (int i = 0; i < n; ++i) area += 0.5 * (a[i].x * a[i + 1].y - a[i].y * a[i + 1].x);
  return std::fabs(float(area));
}
