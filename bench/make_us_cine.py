#!/usr/bin/python3
"""Writes a synthetic ultrasound cine loop for the benchmarks: one multi-frame RGB object.

A grey speckled sector with a colour-flow box that moves from frame to frame, stored as 8-bit
RGB (planar configuration 0) in explicit VR little endian, as ultrasound scanners send them.
Usage: make_us_cine.py FILE [FRAMES [ROWS [COLUMNS]]]
"""
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

US_MULTIFRAME_STORAGE = "1.2.840.10008.5.1.4.1.1.3.1"


def frame(rows, columns, n, rng):
    y, x = np.mgrid[0:rows, 0:columns]
    angle = np.arctan2(x - columns / 2.0, y + 0.1 * rows)
    depth = np.hypot(x - columns / 2.0, y + 0.1 * rows)
    sector = (np.abs(angle) < 0.6) & (depth > 0.15 * rows) & (depth < 1.05 * rows)
    grey = np.where(sector, rng.gamma(2.0, 40.0, size=(rows, columns)), 0.0)
    rgb = np.repeat(np.clip(grey, 0, 255)[:, :, None], 3, axis=2)
    top, left = rows // 3 + 8 * n, columns // 2 - 40 + 6 * n
    box = rgb[top:top + 80, left:left + 80]
    flow = rng.integers(0, 2, size=box.shape[:2]).astype(bool)
    box[flow] = [200, 30, 20]
    box[~flow] = [20, 40, 210]
    return rgb.astype(np.uint8)


def write(path, frames, rows, columns):
    rng = np.random.default_rng(20240102)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = US_MULTIFRAME_STORAGE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = US_MULTIFRAME_STORAGE, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.PatientName, ds.PatientID = "US", "Bench^Cine", "BENCH-0002"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.SeriesNumber, ds.InstanceNumber = 1, 1
    ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "RGB", 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = b"".join(frame(rows, columns, n, rng).tobytes() for n in range(frames))
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    sizes = [int(a) for a in args[1:4]] + [3, 480, 640][len(args) - 1:]
    write(args[0], *sizes[:3])
