#!/usr/bin/python3
"""Copies a JPEG 2000 DICOM file, each frame's codestream wrapped in a JP2 file.

The boxes (ISO/IEC 15444-1 Annex I): the signature, the file type, the header with the image
header and an enumerated colour space, then the codestream box. Image size, components and
depth come from the codestream's SIZ segment.
Usage: wrap_jp2.py INPUT OUTPUT
"""
import struct
import sys

import pydicom
from pydicom.encaps import encapsulate, generate_pixel_data_frame


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def jp2(codestream):
    if codestream[0:4] != b"\xff\x4f\xff\x51":
        sys.exit("not a J2K codestream starting with SOC and SIZ")
    siz = codestream[4:]
    xsiz, ysiz, xosiz, yosiz = struct.unpack(">IIII", siz[4:20])
    (components,) = struct.unpack(">H", siz[36:38])
    depth = siz[38]  # Ssiz of component 0: sign bit and precision - 1
    ihdr = struct.pack(">IIHBBBB", ysiz - yosiz, xsiz - xosiz, components, depth, 7, 0, 0)
    colour = 17 if components == 1 else 16  # greyscale or sRGB
    colr = struct.pack(">BBBI", 1, 0, 0, colour)
    return (box(b"jP  ", b"\x0d\x0a\x87\x0a") + box(b"ftyp", b"jp2 " + struct.pack(">I", 0) + b"jp2 ")
            + box(b"jp2h", box(b"ihdr", ihdr) + box(b"colr", colr)) + box(b"jp2c", codestream))


def main(source, target):
    ds = pydicom.dcmread(source)
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    ds.PixelData = encapsulate([jp2(f) for f in generate_pixel_data_frame(ds.PixelData, frames)])
    ds.save_as(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
