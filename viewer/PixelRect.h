#pragma once
// A rectangle by its four edges, in whole pixels.
#include <QRect>
#include <QRectF>

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

// The same rectangle for the painter: from the left and top edges, of the width and height.
inline QRect ToQRect(const PixelRect& rect) { return QRect(rect.left, rect.top, rect.Width(), rect.Height()); }
inline QRectF ToRectF(const PixelRect& rect) { return QRectF(rect.left, rect.top, rect.Width(), rect.Height()); }
