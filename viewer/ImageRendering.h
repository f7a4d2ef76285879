#pragma once
// Window/level rendering: a decoded frame becomes BGRX pixels through its window, the data
// set's VOI LUT, the Pixel Padding Value and MONOCHROME1 inversion. Everything that depends
// only on a value is computed once per call in lookup tables; the rows are then converted in
// parallel, each by a row routine of its frame's kind. No window system is involved: the
// views wrap the result for drawing.
#include <cstdint>
#include <memory>

#include "imaging/BgrxImage.h"

class CDicomHeader;
class MCImage;

// The window over a frame's values: v maps to (v - lo) / (hi - lo) x 255 + 0.5, truncated and
// held within 0..255. hi is always above lo.
struct WindowBounds {
  int64_t lo = 0;
  int64_t hi = 1;
};

// From the window centre and width and the frame's value range: lo = centre - width/2 + 1,
// at most maximum - 1; hi = centre + width/2 + 1, at least minimum + 1 (width/2 truncated
// toward zero; a width of 0 or 1 gives hi = lo + 1).
WindowBounds ComputeWindowBounds(int64_t centre, int64_t width, int64_t minimum, int64_t maximum);

// The frame as pixels for the image view. Grey frames go through VOI LUT item 0 when
// `useVoiLut` is set and the data set has one (its input the modality value, PS3.3 C.11.2),
// else through the frame's window; `invert` shows a MONOCHROME1 grey frame; the Pixel Padding
// Value is black. Palette colours are shown as they are, never windowed nor inverted. Null when
// there is no frame, no pixels, or no memory for the pixels or the tables.
std::unique_ptr<BgrxImage> RenderImageToD2DBitmap(const CDicomHeader* file, const MCImage* frame, bool invert,
                                                  bool useVoiLut);
// The same through VOI LUT item `voiItem`, for the thumbnails.
std::unique_ptr<BgrxImage> RenderImageToBitmap(const CDicomHeader* file, const MCImage* frame, bool invert,
                                               bool useVoiLut, size_t voiItem);
