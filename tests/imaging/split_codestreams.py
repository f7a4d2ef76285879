#!/usr/bin/python3
"""Copies an encapsulated DICOM file with each frame's codestream cut in two fragments (at an
even byte near its middle) and an empty Basic Offset Table, as some encoders write frames.
Usage: split_codestreams.py INPUT OUTPUT
"""
import struct
import sys

import pydicom
from pydicom.encaps import generate_pixel_data_frame


def item(value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(value)) + value


def main(source, target):
    ds = pydicom.dcmread(source)
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    value = item(b"")
    for codestream in generate_pixel_data_frame(ds.PixelData, frames):
        cut = len(codestream) // 2 & ~1
        value += item(codestream[:cut]) + item(codestream[cut:])
    ds.PixelData = value
    ds["PixelData"].is_undefined_length = True
    ds.save_as(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
