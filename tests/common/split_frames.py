#!/usr/bin/python3
"""Multi-frame objects split into single-frame objects, as some servers send them, for the
tests of the merge; and the check of a merged object against them.

make FOLDER SYNTAX [FRAMES [ROWS COLUMNS [FRAGMENT_KIB]]]
    Writes FOLDER/source.dcm, FRAMES (10) frames of ROWS x COLUMNS (64 x 48) 16-bit grey
    samples, each frame different, in SYNTAX: "native" (explicit VR little endian) or
    "jpeg-lossless" (made by DCMTK's dcmcjpeg, first-order prediction, in fragments of
    FRAGMENT_KIB (1) KiB, so that a frame spans several; 0: one fragment per frame), and
    FOLDER/part01.dcm ... one per frame: the source's data set with Number of Frames 1 and
    that frame's pixel data (every fragment of it), the same SOP Instance UID.
check MERGED SOURCE [PART...]
    Reads the objects with pydicom (compressed ones after DCMTK's dcmdjpeg) and exits with 0,
    printing "frames N", when MERGED's pixel_array equals SOURCE's and the stack of the PARTs'
    arrays; otherwise prints what differs and exits with 1.
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def frames_of(count, rows, columns):
    y, x = np.mgrid[0:rows, 0:columns]
    rng = np.random.default_rng(16)
    stack = [(x * 40 + y * 13 + k * 300 + rng.integers(0, 50, size=(rows, columns))) % 4096 for k in range(count)]
    return np.array(stack, dtype=np.uint16)


def write_native(path, count, rows, columns):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = SECONDARY_CAPTURE, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.PatientName, ds.PatientID = "OT", "Split^Frames", "SPLIT-1"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.SeriesNumber, ds.InstanceNumber = 1, 1
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, columns, count
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = frames_of(count, rows, columns).tobytes()
    ds.save_as(path, write_like_original=False)


def items(data):
    """The values of the items of encapsulated pixel data, the offset table first."""
    values, at = [], 0
    while at + 8 <= len(data):
        group, element, length = struct.unpack_from("<HHI", data, at)
        if (group, element) != (0xFFFE, 0xE000):
            break
        values.append(data[at + 8:at + 8 + length])
        at += 8 + length
    return values


def frame_fragments(ds):
    """Each frame's fragments, by the Basic Offset Table."""
    table, *fragments = items(ds.PixelData)
    offsets = list(struct.unpack("<%dI" % (len(table) // 4), table)) if table else [0]
    frames, at = [], 0
    for fragment in fragments:
        if at in offsets:
            frames.append([])
        frames[-1].append(fragment)
        at += 8 + len(fragment)
    return frames


def encapsulated(fragments):
    value = struct.pack("<HHI", 0xFFFE, 0xE000, 0)
    for fragment in fragments:
        value += struct.pack("<HHI", 0xFFFE, 0xE000, len(fragment)) + fragment
    return value


def make(folder, syntax, count=10, rows=64, columns=48, fragment_kib=1):
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(folder, "source.dcm")
    if syntax == "native":
        write_native(source, count, rows, columns)
    else:
        native = os.path.join(folder, "native.dcm")
        write_native(native, count, rows, columns)
        fragments = ["+fs", str(fragment_kib)] if fragment_kib else ["+ff"]
        subprocess.run(["dcmcjpeg", "+e1"] + fragments + [native, source], check=True)
        os.remove(native)
    part = pydicom.dcmread(source)
    data = part.PixelData
    pieces = frame_fragments(part) if part.file_meta.TransferSyntaxUID.is_compressed else None
    size = len(data) // count
    part.NumberOfFrames = 1
    for k in range(count):
        if pieces is None:
            part.PixelData = data[k * size:(k + 1) * size]
        else:
            part.PixelData = encapsulated(pieces[k])
            part["PixelData"].is_undefined_length = True
        part.save_as(os.path.join(folder, "part%02d.dcm" % (k + 1)), write_like_original=False)


def pixels(path, work):
    ds = pydicom.dcmread(path)
    if ds.file_meta.TransferSyntaxUID.is_compressed:
        plain = os.path.join(work, "plain%d.dcm" % len(os.listdir(work)))
        subprocess.run(["dcmdjpeg", path, plain], check=True)
        ds = pydicom.dcmread(plain)
    array = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    return array.reshape((frames,) + array.shape[-2:])


def check(merged, source, parts):
    with tempfile.TemporaryDirectory() as work:
        got = pixels(merged, work)
        want = pixels(source, work)
        problems = []
        if got.shape != want.shape or not np.array_equal(got, want):
            problems.append("merged %s differs from the source %s" % (got.shape, want.shape))
        if parts:
            stack = np.concatenate([pixels(part, work) for part in parts])
            if stack.shape != got.shape or not np.array_equal(stack, got):
                problems.append("merged %s differs from the stack of the parts %s" % (got.shape, stack.shape))
    for problem in problems:
        print(problem)
    print("frames %d" % got.shape[0])
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], *[int(n) for n in sys.argv[4:8]])
    elif len(sys.argv) >= 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4:]))
    else:
        sys.exit(__doc__)
