"""Prints pydicom's frames of every native or RLE image in the given folders, for the frame tests.

One record per line, tab-separated:
  NOARRAY  folder/name  reason             pydicom gives no pixel_array
  IMAGE    folder/name  frames  photometric  bits-allocated  samples
  FRAME    folder/name  index  bits  tolerance  hex
           the frame as this program's frame buffer holds it: `bits` per pixel (8 grey or
           palette indices, 16 or 32 little-endian values, 24 red, green, blue), compared
           byte by byte within `tolerance`
  NOFRAME  folder/name  reason             the program gives no frame (1 bit per pixel)

Colour conversions are pydicom's own (convert_color_space), so they may differ from this
program's by one. Every sample, grey or colour, is read from the attributes as PS3.5 8.1.1 states
it: the Bits Stored bits that end at High Bit of pydicom's value, a two's complement number
when a grey image's Pixel Representation is 1 (signed 8-bit grey as 16-bit values). Colour of 16
or 32 bits allocated becomes 24-bit red, green, blue: the top 8 of those Bits Stored bits. Bits
allocated above 8 with several samples of grey give a grey frame of the first rows x columns
samples, as this program reads such objects.
"""
import glob
import os
import sys
import warnings

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import convert_color_space

# The native syntaxes, and RLE Lossless, which pydicom decodes itself.
DECODED = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1.99",
           "1.2.840.10008.1.2.5"}
GREY = {"MONOCHROME1", "MONOCHROME2", "PALETTE COLOR"}
YBR = {"YBR_FULL", "YBR_FULL_422"}


def frames_of(ds):
    array = ds.pixel_array
    count = int(getattr(ds, "NumberOfFrames", 1) or 1)
    return [array] if count == 1 else list(array)


def stored_samples(ds, frame, signed):
    """The samples as the attributes define them (PS3.5 8.1.1, 8.2), which pydicom 2 leaves to its
    callers, and how many bits they have: Bits Stored bits ending at High Bit, sign-extended when
    `signed` (attributes that do not fit the container leave pydicom's values as they are)."""
    bits, stored, high = int(ds.BitsAllocated), int(ds.BitsStored), int(ds.HighBit)
    if not (1 <= stored <= bits and stored - 1 <= high < bits):
        return frame, bits
    values = (frame.astype(np.int64) & ((1 << bits) - 1)) >> (high + 1 - stored) & ((1 << stored) - 1)
    if signed:
        values = np.where(values >= 1 << (stored - 1), values - (1 << stored), values)
    return values, stored


def expected(ds, frame):
    """The bytes of the frame buffer and the tolerance."""
    bits = int(ds.BitsAllocated)
    samples = int(getattr(ds, "SamplesPerPixel", 1))
    photometric = str(ds.PhotometricInterpretation)
    if samples == 1 and photometric in GREY:
        frame = stored_samples(ds, frame, int(ds.PixelRepresentation) == 1)[0].astype(frame.dtype)
    if bits == 8 and photometric in YBR:
        return 24, 1, convert_color_space(frame, photometric, "RGB").astype(np.uint8).tobytes()
    if bits == 8 and samples == 1 and photometric != "PALETTE COLOR" and int(ds.PixelRepresentation) == 1:
        return 16, 0, frame.astype("<i2").tobytes()  # signed 8-bit grey has 16-bit frames
    if bits == 8:
        return (24 if samples == 3 else 8), 0, frame.astype(np.uint8).tobytes()
    if bits in (16, 32) and samples == 3 and photometric not in GREY:
        values, stored = stored_samples(ds, frame, False)
        top = values >> (stored - 8) if stored >= 8 else values << (8 - stored)
        return 24, 0, top.astype(np.uint8).tobytes()
    flat = frame.reshape(-1)[: int(ds.Rows) * int(ds.Columns)]
    if bits == 32:
        return 32, 0, flat.astype(flat.dtype.newbyteorder("<")).tobytes()
    return 16, 0, flat.astype(flat.dtype.newbyteorder("<")).tobytes()


def dump(path, label, out):
    try:
        ds = pydicom.dcmread(path)
    except Exception:
        return
    meta = getattr(ds, "file_meta", None)
    syntax = str(meta.get("TransferSyntaxUID", "")) if meta is not None else ""
    if "PixelData" not in ds or syntax not in DECODED:
        return
    try:
        frames = frames_of(ds)
    except Exception as error:
        out.append("\t".join(["NOARRAY", label, str(error).split("\n")[0]]))
        return
    bits = int(ds.BitsAllocated)
    out.append("\t".join(["IMAGE", label, str(len(frames)), str(ds.PhotometricInterpretation), str(bits),
                          str(getattr(ds, "SamplesPerPixel", 1))]))
    if bits == 1:
        out.append("\t".join(["NOFRAME", label, "1 bit per pixel"]))
        return
    for index, frame in enumerate(frames):
        depth, tolerance, data = expected(ds, frame)
        out.append("\t".join(["FRAME", label, str(index), str(depth), str(tolerance), data.hex()]))


def main():
    warnings.simplefilter("ignore")
    out = []
    for folder in sys.argv[2:]:
        for path in sorted(glob.glob(os.path.join(sys.argv[1], folder, "*"))):
            if os.path.isfile(path):
                dump(path, folder + "/" + os.path.basename(path), out)
    sys.stdout.write("\n".join(out) + "\n")


main()
