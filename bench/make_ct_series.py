#!/usr/bin/python3
"""Writes a synthetic CT series for the benchmarks: File0001.dcm ... into the given folder.

A water-filled body ellipse with a denser spine and lungs of air, plus scanner-like noise,
stored as 16-bit signed values with the usual rescale, so it compresses like a real scan.
With MR as the modality, the same anatomy as an MR series of unsigned 12-bit values.
Usage: make_ct_series.py FOLDER [SLICES [ROWS [COLUMNS [CT|MR]]]]
"""
import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
MR_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.4"


def phantom(rows, columns, z, rng):
    y, x = np.mgrid[0:rows, 0:columns]
    cy, cx = rows / 2.0, columns / 2.0
    hu = np.full((rows, columns), -1000.0)
    body = ((x - cx) / (0.42 * columns)) ** 2 + ((y - cy) / (0.33 * rows)) ** 2 <= 1.0
    hu[body] = 40.0
    for side in (-1, 1):
        lung = ((x - cx - side * 0.18 * columns) / (0.13 * columns)) ** 2 + ((y - cy + 0.03 * rows) / (0.2 * rows)) ** 2 <= 1.0
        hu[lung] = -850.0
    spine = (x - cx) ** 2 + (y - cy - 0.22 * rows + 2 * np.sin(z / 7.0)) ** 2 <= (0.05 * columns) ** 2
    hu[spine] = 700.0
    hu[body] += rng.normal(0.0, 12.0, size=int(body.sum()))
    return np.clip(np.rint(hu + 1024.0), 0, 4095).astype(np.int16)


def write_series(folder, slices, rows, columns, modality="CT"):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(20240101)
    study, series, frame = generate_uid(), generate_uid(), generate_uid()
    sop_class = MR_IMAGE_STORAGE if modality == "MR" else CT_IMAGE_STORAGE
    for n in range(1, slices + 1):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = sop_class
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
        ds.Modality, ds.PatientName, ds.PatientID = modality, "Bench^Phantom", "BENCH-0001"
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame
        ds.SeriesNumber, ds.InstanceNumber = 1, n
        ds.ImagePositionPatient = [-250.0, -250.0, float(n) * 2.5]
        ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
        ds.PixelSpacing, ds.SliceThickness = [0.9765625, 0.9765625], 2.5
        ds.Rows, ds.Columns = rows, columns
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 12, 11
        if modality == "MR":
            ds.PixelRepresentation = 0
            ds.PixelData = phantom(rows, columns, n, rng).astype(np.uint16).tobytes()
        else:
            ds.PixelRepresentation = 1
            ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
            ds.WindowCenter, ds.WindowWidth = 40, 400
            ds.PixelData = phantom(rows, columns, n, rng).tobytes()
        ds.save_as(os.path.join(folder, "File%04d.dcm" % n), write_like_original=False)


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    sizes = [int(a) for a in args[1:4]] + [60, 512, 512][len(args) - 1:]
    write_series(args[0], *sizes[:3], *args[4:5])
