// Area of the part of a convex polygon that lies inside an axis-aligned rectangle: the coverage
// of one pixel square by a drawn line's quadrilateral, used as its blending weight. No allocation:
// the clipping works in two fixed arrays of 20 vertices on the stack.
#pragma once
#include <cstdint>

// One vertex: a pair of doubles, 16 bytes.
struct PolygonVertex {
  double x;
  double y;
};
static_assert(sizeof(PolygonVertex) == 16);

// Most vertices a polygon may have: with the closing copy of the first vertex and at most one
// vertex gained at each of the four clipping stages, 15 fill the 20-vertex working arrays.
constexpr int32_t kClipMaxVertices = 15;

// Clips the polygon (vertices in order around it, either direction; the last connects back to
// the first) to xMin <= x <= xMax, yMin <= y <= yMax (points on a bound are inside) and returns
// the area of what remains, never negative. Returns 0 for fewer than 3 vertices, for more than
// 15, and for a polygon that would gain more vertices than the working arrays hold (possible only
// when it is not convex).
float _ClipAreaConvexPolygon(const PolygonVertex* vertices, int32_t count, float xMin, float xMax,
                             float yMin, float yMax);
