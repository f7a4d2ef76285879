#include "imaging/Resampling.h"

// No colour quantiser yet: colour buffers have no 8-bit form.
ImageBlock QuantizeImageTo8(const ImageBuffer&) { return nullptr; }
