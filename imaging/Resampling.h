#pragma once
// Resampling of image buffers and their reduction to 256 colours. Every routine returns a new
// buffer (null when it cannot) and leaves its source unchanged.
//
// Both resamplers map target column x to source position x * (W - 1) / (w - 1) (W and w the
// source and target widths; rows likewise), so the corner pixels stay where they are. Every
// size must be at least 2.
#include <cstdint>

#include "imaging/Image.h"

// Nearest neighbour: target x takes source column min(trunc(x * sx + 0.5), W - 1) (rows
// likewise), whole pixels of the source's depth. The result keeps the source's kind, palette
// (all its entries), palette field, window and signed and inverted flags (signed cleared for
// 8 and 24 bits and 32-bit colour); its range is computed again. Null for a size below 2, a
// depth other than 8, 16, 24 or 32, or no memory.
ImageBlock ResizeImageNearest(const ImageBuffer& source, uint32_t width, uint32_t height);

// Bilinear interpolation of 16-bit grey, 24-bit, 32-bit colour (all four bytes) and 32-bit
// grey buffers, each sample truncated and held within the source's range; the header as
// ResizeImageNearest keeps it. Buffers with a colour palette go to ResizeImageNearest; 8-bit
// grey ones pass through 24 bits and come back as 8-bit grey (grey ramp). Null for no source,
// a size below 2, or no memory.
ImageBlock ResizeImageBuffer(const ImageBuffer* source, uint32_t width, uint32_t height);

// A 24-bit or 32-bit colour buffer (the fourth byte ignored) reduced to an 8-bit buffer of kind
// Quantized8, window 128/256, range 0..255. Up to 256 distinct colours are kept exactly, in
// ascending order of red, green, blue (unused entries keep the grey ramp). With more, the
// colours fall into 4096 cells of 4 bits per channel; the 256 fullest cells (the first on
// ties; cell 0 once no cell has pixels left) become the palette, sorted, each entry the cell's
// corner colour, and every cell takes the nearest of them (sum of channel distances, the first
// on ties). Works in memory of its own, so frames may be quantised on several threads at once.
// Null for another depth, a 32-bit grey buffer, or no memory.
ImageBlock QuantizeImageTo8(const ImageBuffer& source);
