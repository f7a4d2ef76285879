#!/usr/bin/python3
"""Writes one synthetic multi-frame object for the benchmarks: the anatomy of make_ct_series.py
moving slice by slice, frame after frame in one native object, explicit VR little endian.
A "ct" object holds signed 16-bit values (12 stored) with the usual rescale and window (the
browse benchmark, default 1000 frames of 256 x 256); an "mr" object, an Enhanced MR, unsigned
16-bit values (12 stored) (the receive benchmark, default 520 frames of 512 x 512).
Usage: make_multiframe.py FILE ct|mr [FRAMES [ROWS [COLUMNS]]]
"""
import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ct_series import CT_IMAGE_STORAGE, phantom  # noqa: E402

ENHANCED_MR_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.4.1"
DEFAULT_SIZES = {"ct": [1000, 256, 256], "mr": [520, 512, 512]}


def write_object(path, kind, frames, rows, columns):
    ct = kind == "ct"
    sop_class = CT_IMAGE_STORAGE if ct else ENHANCED_MR_IMAGE_STORAGE
    rng = np.random.default_rng(20240101 if ct else 20240102)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.PatientName = kind.upper(), "Bench^Phantom"
    ds.PatientID = "BENCH-0001" if ct else "BENCH-0002"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.SeriesNumber, ds.InstanceNumber = 1, 1
    ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 12, 11
    ds.PixelRepresentation = 1 if ct else 0
    if ct:
        ds.PixelSpacing, ds.SliceThickness = [0.9765625, 0.9765625], 2.5
        ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
        ds.WindowCenter, ds.WindowWidth = 40, 400
    else:
        ds.FrameOfReferenceUID = generate_uid()
    sample = np.int16 if ct else np.uint16
    ds.PixelData = b"".join(phantom(rows, columns, n, rng).astype(sample).tobytes() for n in range(frames))
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) < 2 or args[1] not in DEFAULT_SIZES:
        sys.exit(__doc__)
    sizes = [int(a) for a in args[2:5]] + DEFAULT_SIZES[args[1]][len(args) - 2:]
    write_object(args[0], args[1], *sizes[:3])
