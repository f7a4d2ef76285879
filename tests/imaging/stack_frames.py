#!/usr/bin/python3
"""Writes a multi-frame copy of a native single-frame object: three frames, the image as it
is, upside down, and mirrored, so that every frame differs from the others.
Usage: stack_frames.py INPUT OUTPUT
"""
import sys

import numpy as np
import pydicom


def main(source, target):
    ds = pydicom.dcmread(source)
    image = ds.pixel_array
    ds.NumberOfFrames = 3
    ds.PixelData = np.stack([image, image[::-1], image[:, ::-1]]).tobytes()
    ds.save_as(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
