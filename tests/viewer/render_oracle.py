"""The windowing of a grey frame done independently with numpy on pydicom's pixel_array, as an
oracle of the renderer: render_oracle.py FILE... prints for each file a line with the width, the
height and the 8-bit value of every pixel of frame 0 (row by row, as hex).

The window and value range follow the viewer's rules on stored values: the range of the
pixels (the Pixel Padding Value left out; unsigned pixels with a maximum below 255 count as
0..255, with a maximum of 255 from 0); the data set's first window centre and width brought
back through the rescale, or else the middle and the size of the range; lo and hi from the
window; v -> (v - lo) / (hi - lo) x 255 + 0.5, truncated and held within 0..255, 255 minus
that for MONOCHROME1, 0 for padding."""
import math
import sys

import numpy as np
import pydicom


def first(value):
    return value[0] if isinstance(value, pydicom.multival.MultiValue) else value


def render(path):
    ds = pydicom.dcmread(path)
    invert = ds.PhotometricInterpretation == "MONOCHROME1"
    pixels = ds.pixel_array.astype(np.int64)
    if pixels.ndim == 3:
        pixels = pixels[0]
    padding = ds.get("PixelPaddingValue")
    values = pixels[pixels != padding] if padding is not None else pixels
    low, high = int(values.min()), int(values.max())
    if ds.PixelRepresentation == 0:
        if high < 255:
            low, high = 0, 255
        elif high == 255 or low > high:
            low = 0

    # The default window, in stored values.
    wlow, whigh = (0, 255) if low >= 0 and high <= 255 else (low, high)
    size = whigh - wlow + 1
    middle = wlow + (whigh - wlow) // 2
    centre, width = middle, size
    if "WindowCenter" in ds and "WindowWidth" in ds:
        centre, width = int(float(first(ds.WindowCenter))), int(float(first(ds.WindowWidth)))
        slope = float(ds.get("RescaleSlope", 1)) or 1.0
        centre = math.trunc((centre - float(ds.get("RescaleIntercept", 0))) / slope)
        width = math.trunc(width / abs(slope))
    if centre > whigh + size // 2 or centre < wlow - size // 2:
        centre = middle
    if width > 2 * size:
        width = size

    half = int(width / 2)
    a, b = centre - half, centre + half
    lo = min(min(a, b) + 1, high - 1)
    top = max(a, b)
    if top + 1 == lo:
        top += 1
    hi = max(top, low) + 1

    held = np.clip(pixels, low, high)
    ratio = (held - lo).astype(np.float32) / np.float32(hi - lo)
    out = np.clip(np.trunc(ratio.astype(np.float64) * 255.0 + 0.5), 0, 255).astype(np.int64)
    if invert:
        out = 255 - out
    if padding is not None:
        out[pixels == padding] = 0
    print(pixels.shape[1], pixels.shape[0], bytes(out.astype(np.uint8).flatten()).hex())


for name in sys.argv[1:]:
    render(name)
