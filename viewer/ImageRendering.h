#pragma once
// Window/level rendering: a decoded grey frame becomes BGRX pixels through its grey pipeline
// (imaging/GreyPipeline.h: the modality step, the window or the data set's VOI LUT,
// MONOCHROME1 inversion), the Pixel Padding Value black under a window and through the LUT
// under a VOI LUT; colour is shown as stored.
// Everything that depends only on a value is computed once per call in lookup tables; the rows
// are then converted in parallel, each by a row routine of its frame's kind. No window system
// is involved: the views wrap the result for drawing.
#include <cstdint>
#include <memory>

#include "imaging/BgrxImage.h"

class CDicomHeader;
class MCImage;

// The frame as pixels for the image view. Grey frames of every depth go through the data set's
// modality step, then VOI LUT item 0 when `useVoiLut` is set and the data set has one, else
// through the window in use (WindowInUse); `invert` shows a MONOCHROME1 grey frame; where a
// window shows the frame, the Pixel Padding Value is black (a VOI LUT maps it as any other
// value). Colour frames (RGB, YBR, palette
// colours) are shown as they are, never windowed nor inverted. Null when there is no frame, no
// pixels, or no memory for the pixels or the tables.
std::unique_ptr<BgrxImage> RenderImageToD2DBitmap(const CDicomHeader* file, const MCImage* frame, bool invert,
                                                  bool useVoiLut);
// The same through VOI LUT item `voiItem`, for the thumbnails.
std::unique_ptr<BgrxImage> RenderImageToBitmap(const CDicomHeader* file, const MCImage* frame, bool invert,
                                               bool useVoiLut, size_t voiItem);
