#!/usr/bin/python3
"""Objects that must come out of the zip as they were sent, and the check that they do.

make FOLDER
    Writes, in explicit VR little endian, objects of one series, each with its own SOP
    Instance UID, 8 x 8 pixels:
      repeated.dcm         an ordinary 16-bit grey object (the test sends it twice)
      supplemental.dcm     8-bit MONOCHROME2 with Pixel Presentation COLOR and a Supplemental
                           Palette Color Lookup Table (PS3.3 C.7.6.19)
      palette_misfit.dcm   8-bit PALETTE COLOR whose red, green and blue data (768 bytes each)
                           do not fit their descriptors (256 entries of 16 bits)
      short_grey.dcm       16-bit grey, Number of Frames 2, one and a half frames of data
      short_planar_rgb.dcm 8-bit RGB by plane, half a frame of data
      short_ybr_422.dcm    8-bit YBR_FULL_422, Number of Frames 2, one frame of data
      no_bits_stored.dcm   16-bit grey without Bits Stored and High Bit
      five_elements.dcm    a Raw Data object of five elements: SOP Class and Instance UIDs,
                           Patient's Name, Study and Series Instance UIDs (150 bytes)
      float_pixels.dcm     32-bit Float Pixel Data (7FE0,0008), without Bits Stored and High Bit
      double_pixels.dcm    64-bit Double Float Pixel Data (7FE0,0009), likewise
    and two that DCMTK's storescu cannot send as they are (it writes the sequence anew), whose
    Source Image Sequence (0008,2112) of defined length holds a sequence delimiter, as lax
    senders write it:
      delimiter_after_items.dcm  after its two items (the length counts the delimiter)
      delimiter_only.dcm         as all it holds (length 8)
check ZIP SENT...
    Reads every file of the zip with pydicom and prints one line per sent file:
    "<name> as sent" when exactly one file of the zip has its SOP Instance UID, with its
    transfer syntax, SOP class and instance in the file meta information and every element of
    its data set equal (tag, VR and value, at every depth); else what differs. The rest of the
    file meta information is the receiver's own, and so are Bits Stored and High Bit where the
    sent object has integer Pixel Data (7FE0,0010) but neither of them (the receiver adds them
    from Bits Allocated). Files of the zip that were not sent are named too.
"""
import io
import os
import struct
import sys
import zipfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset, write_file_meta_info
from pydicom.uid import ExplicitVRLittleEndian

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dicom"))
from pydicom_fixtures import SECONDARY_CAPTURE, base_dataset  # noqa: E402
ROWS = COLUMNS = 8
PIXELS = ROWS * COLUMNS


def dataset(number, photometric, bits, samples):
    ds = base_dataset(SECONDARY_CAPTURE, "2.999.25.1.%d" % number, ExplicitVRLittleEndian)
    ds.PatientName, ds.PatientID = "Kept^Objects", "KEPT-25"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = "2.999.25", "2.999.25.1"
    ds.SeriesNumber, ds.InstanceNumber = 1, number
    ds.Rows, ds.Columns = ROWS, COLUMNS
    ds.SamplesPerPixel, ds.PhotometricInterpretation = samples, photometric
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    return ds


def ramp(count, step=1):
    return bytes((i * step) % 256 for i in range(count))


def palette(ds, entries, data):
    for colour, shift in (("Red", 0), ("Green", 85), ("Blue", 170)):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries, 0, 16])
        ds[colour + "PaletteColorLookupTableDescriptor"].VR = "US"
        setattr(ds, colour + "PaletteColorLookupTableData", ramp(data, 1 + shift))


RAW_DATA = "1.2.840.10008.5.1.4.1.1.66"
SOURCE_IMAGE_SEQUENCE = 0x00082112
SEQUENCE_DELIMITER = struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)


def encoded(ds):
    """The elements of the data set in explicit VR little endian."""
    fp = DicomBytesIO()
    fp.is_little_endian, fp.is_implicit_VR = True, False
    write_dataset(fp, ds)
    return fp.getvalue()


def item(number):
    reference = Dataset()
    reference.ReferencedSOPClassUID = SECONDARY_CAPTURE
    reference.ReferencedSOPInstanceUID = "2.999.25.2.%d" % number
    content = encoded(reference)
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(content)) + content


def with_delimited_sequence(ds, content, path):
    """Writes the data set with a Source Image Sequence of defined length holding `content`."""
    head, tail = Dataset(), Dataset()
    for element in ds:
        (head if element.tag < SOURCE_IMAGE_SEQUENCE else tail).add(element)
    sequence = struct.pack("<HH2sHI", 0x0008, 0x2112, b"SQ", 0, len(content)) + content
    meta = DicomBytesIO()
    meta.is_little_endian, meta.is_implicit_VR = True, False
    write_file_meta_info(meta, ds.file_meta)
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta.getvalue() + encoded(head) + sequence + encoded(tail))


def make(folder):
    os.makedirs(folder, exist_ok=True)
    objects = []

    ds = dataset(1, "MONOCHROME2", 16, 1)
    ds.PixelData = (np.arange(PIXELS, dtype="<u2") * 61).tobytes()
    objects.append(("repeated.dcm", ds))

    ds = dataset(2, "MONOCHROME2", 8, 1)
    ds.PixelPresentation = "COLOR"
    palette(ds, 256, 512)
    ds.PixelData = ramp(PIXELS, 3)
    objects.append(("supplemental.dcm", ds))

    ds = dataset(3, "PALETTE COLOR", 8, 1)
    palette(ds, 256, 768)
    ds.PixelData = ramp(PIXELS, 5)
    objects.append(("palette_misfit.dcm", ds))

    ds = dataset(4, "MONOCHROME2", 16, 1)
    ds.NumberOfFrames = 2
    ds.PixelData = ramp(2 * PIXELS * 3 // 2, 7)
    objects.append(("short_grey.dcm", ds))

    ds = dataset(5, "RGB", 8, 3)
    ds.PlanarConfiguration = 1
    ds.PixelData = ramp(3 * PIXELS // 2, 11)
    objects.append(("short_planar_rgb.dcm", ds))

    ds = dataset(6, "YBR_FULL_422", 8, 3)
    ds.PlanarConfiguration = 0
    ds.NumberOfFrames = 2
    ds.PixelData = ramp(2 * PIXELS, 13)
    objects.append(("short_ybr_422.dcm", ds))

    ds = dataset(7, "MONOCHROME2", 16, 1)
    del ds.BitsStored, ds.HighBit
    ds.PixelData = (np.arange(PIXELS, dtype="<u2") * 67).tobytes()
    objects.append(("no_bits_stored.dcm", ds))

    for name, ds in objects:
        ds["PixelData"].VR = "OB" if ds.BitsAllocated == 8 else "OW"

    ds = base_dataset(RAW_DATA, "2.999.25.1.8", ExplicitVRLittleEndian)
    ds.PatientName = "Kept^Objects"
    # Long enough (132 bytes or more) that the reader takes it for explicit VR at once.
    ds.StudyInstanceUID, ds.SeriesInstanceUID = "2.999.25", "2.999.25.8.1234567890123456789012345678901234567890"
    del ds.PatientID, ds.Modality
    objects.append(("five_elements.dcm", ds))

    for number, name, bits, keyword in ((9, "float_pixels.dcm", 32, "FloatPixelData"),
                                        (10, "double_pixels.dcm", 64, "DoubleFloatPixelData")):
        ds = dataset(number, "MONOCHROME2", bits, 1)
        del ds.BitsStored, ds.HighBit, ds.PixelRepresentation
        values = np.linspace(-1.5, 2.5, PIXELS, dtype="<f4" if bits == 32 else "<f8")
        setattr(ds, keyword, values.tobytes())
        objects.append((name, ds))

    for name, ds in objects:
        ds.save_as(os.path.join(folder, name), write_like_original=False)

    for number, name, content in ((11, "delimiter_after_items.dcm", item(1) + item(2) + SEQUENCE_DELIMITER),
                                  (12, "delimiter_only.dcm", SEQUENCE_DELIMITER)):
        ds = dataset(number, "MONOCHROME2", 16, 1)
        ds.PixelData = (np.arange(PIXELS, dtype="<u2") * number).tobytes()
        ds["PixelData"].VR = "OW"
        with_delimited_sequence(ds, content, os.path.join(folder, name))


def difference(sent, got, path=""):
    """The first element that differs between two data sets, or None."""
    sent_tags, got_tags = list(sent.keys()), list(got.keys())
    if sent_tags != got_tags:
        missing = [str(t) for t in sent_tags if t not in got_tags]
        added = [str(t) for t in got_tags if t not in sent_tags]
        return "%selements missing %s, added %s" % (path + " " if path else "", missing, added)
    for tag in sent_tags:
        a, b = sent[tag], got[tag]
        where = path + str(tag)
        if a.VR != b.VR:
            return "%s VR %s against %s" % (where, a.VR, b.VR)
        if a.VR == "SQ":
            if len(a.value) != len(b.value):
                return "%s %d items against %d" % (where, len(a.value), len(b.value))
            for k, (x, y) in enumerate(zip(a.value, b.value)):
                inner = difference(x, y, "%s[%d]" % (where, k))
                if inner:
                    return inner
        elif a.value != b.value:
            return "%s value differs" % where
    return None


def check(archive, sent_paths):
    received = {}
    with zipfile.ZipFile(archive) as z:
        for name in z.namelist():
            if not name.endswith(".dcm"):
                continue
            ds = pydicom.dcmread(io.BytesIO(z.read(name)))
            received.setdefault(str(ds.SOPInstanceUID), []).append((name, ds))
    for path in sent_paths:
        sent = pydicom.dcmread(path)
        name = os.path.basename(path)
        copies = received.pop(str(sent.SOPInstanceUID), [])
        if len(copies) != 1:
            print("%s in %d files" % (name, len(copies)))
            continue
        got = copies[0][1]
        if "PixelData" in sent and "BitsStored" not in sent and "HighBit" not in sent:
            for keyword in ("BitsStored", "HighBit"):
                if keyword in got:
                    delattr(got, keyword)
        meta = [k for k in ("TransferSyntaxUID", "MediaStorageSOPClassUID", "MediaStorageSOPInstanceUID")
                if sent.file_meta.get(k) != got.file_meta.get(k)]
        problem = "file meta %s differs" % meta if meta else difference(sent, got)
        print("%s %s" % (name, problem or "as sent"))
    for copies in received.values():
        for name, _ in copies:
            print("%s was not sent" % name)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3:]))
    else:
        sys.exit(__doc__)
