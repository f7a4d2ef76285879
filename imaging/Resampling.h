#pragma once
// Resampling of image buffers and their reduction to 256 colours.
#include "imaging/Image.h"

// A 24-bit or 32-bit colour buffer reduced to an 8-bit buffer of kind Quantized8 whose
// palette holds at most 256 of its colours; null for another depth or when memory runs out.
ImageBlock QuantizeImageTo8(const ImageBuffer& source);
