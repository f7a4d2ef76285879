#!/usr/bin/python3
"""Writes one synthetic multi-frame CT object for the benchmarks: the anatomy of
make_ct_series.py, frame after frame in one object, as 16-bit signed values with the usual
rescale and window, in explicit VR little endian.
Usage: make_ct_multiframe.py FILE [FRAMES [ROWS [COLUMNS]]]
"""
import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ct_series import CT_IMAGE_STORAGE, phantom  # noqa: E402


def write_object(path, frames, rows, columns):
    rng = np.random.default_rng(20240101)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT_IMAGE_STORAGE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = CT_IMAGE_STORAGE, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.PatientName, ds.PatientID = "CT", "Bench^Phantom", "BENCH-0001"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.SeriesNumber, ds.InstanceNumber = 1, 1
    ds.NumberOfFrames = frames
    ds.PixelSpacing, ds.SliceThickness = [0.9765625, 0.9765625], 2.5
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 1
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.WindowCenter, ds.WindowWidth = 40, 400
    ds.PixelData = b"".join(phantom(rows, columns, n, rng).tobytes() for n in range(1, frames + 1))
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    sizes = [int(a) for a in args[1:4]] + [1000, 256, 256][len(args) - 1:]
    write_object(args[0], *sizes[:3])
