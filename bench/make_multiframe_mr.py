#!/usr/bin/python3
"""Writes one large multi-frame MR object for the receive benchmark: FRAMES frames of ROWS x
COLUMNS unsigned 16-bit samples (12 stored), native, explicit VR little endian; the anatomy of
make_ct_series.py moving slice by slice.
Usage: make_multiframe_mr.py FILE [FRAMES [ROWS [COLUMNS]]]
"""
import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ct_series import phantom  # noqa: E402

ENHANCED_MR_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.4.1"


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    frames, rows, columns = ([int(a) for a in args[1:4]] + [520, 512, 512][len(args) - 1:])[:3]
    rng = np.random.default_rng(20240102)
    pixels = np.empty((frames, rows, columns), dtype=np.uint16)
    for n in range(frames):
        pixels[n] = phantom(rows, columns, n, rng).astype(np.uint16)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ENHANCED_MR_IMAGE_STORAGE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = ENHANCED_MR_IMAGE_STORAGE, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.PatientName, ds.PatientID = "MR", "Bench^Phantom", "BENCH-0002"
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = generate_uid(), generate_uid(), generate_uid()
    ds.SeriesNumber, ds.InstanceNumber = 1, 1
    ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = pixels.tobytes()
    ds.save_as(sys.argv[1], write_like_original=False)


if __name__ == "__main__":
    main()
