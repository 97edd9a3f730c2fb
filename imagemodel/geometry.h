#pragma once

#include <algorithm>
#include <cstdint>

namespace tp {

struct Point {
  int64_t X = 0;
  int64_t Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Half-open: holds (x, y) when Min.X <= x < Max.X and Min.Y <= y < Max.Y.
struct Rectangle {
  Point Min;
  Point Max;

  int64_t Width() const { return Max.X - Min.X; }
  int64_t Height() const { return Max.Y - Min.Y; }
  bool Empty() const { return Max.X <= Min.X || Max.Y <= Min.Y; }
  bool Contains(int64_t x, int64_t y) const {
    return Min.X <= x && x < Max.X && Min.Y <= y && y < Max.Y;
  }
  // The common part; the all-zero rectangle when the two share no pixel.
  Rectangle Intersect(const Rectangle& o) const {
    Rectangle r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)},
                {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
    return r.Empty() ? Rectangle{} : r;
  }
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

inline Rectangle Rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return Rectangle{{x0, y0}, {x1, y1}};
}

}  // namespace tp
