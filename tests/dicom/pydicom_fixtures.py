"""Small objects made by pydicom at test time, and pydicom's view of a few of their values.

pydicom_fixtures.py make FOLDER
    Writes the fixtures below into FOLDER.
pydicom_fixtures.py same-pixels A B
    Exits with 0 when pydicom decodes equal pixel arrays from the files A and B.
pydicom_fixtures.py patient-name FILE
    Prints pydicom's text of the Patient's Name of FILE as UTF-8.
pydicom_fixtures.py long-names FOLDER
    Prints a line for each long_name_*.dcm in FOLDER: its name, a tab and pydicom's text of
    its Patient's Name as UTF-8 in hex.

The fixtures:
  binary_vrs_big.dcm       explicit VR big endian with a value of every binary VR
  bits1_frames1.dcm        1-bit, one frame of 7 x 5 pixels (35 bits)
  bits1_frames3_ones.dcm   1-bit, three frames of 5 x 5 pixels, all ones (75 bits)
  bits1_frames3.dcm        1-bit, three frames of 7 x 3 pixels, a pattern (63 bits)
  frames_1A.dcm            8-bit, three frames of 4 x 4 in the value, Number of Frames "1A"
  bits1_frames_1A.dcm      1-bit, three frames of 5 x 5 in the value, Number of Frames "1A"
  ct_voi_lut_implicit.dcm  signed CT in implicit VR with a VOI LUT whose first mapped value
                           is -1024 (stored as the US word 64512)
  gbk_name.dcm             Patient's Name in GBK
  long_name_SET_N.dcm      a Patient's Name of about 4 KB: a piece of text repeated in the
                           character set SET, after N letters "x"; N runs through every
                           byte of the piece (the Latin-1 one has a byte a character)
"""
import glob
import os
import struct
import sys
import warnings

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"


def base_dataset(sop_class, instance, syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = instance
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = instance
    ds.PatientName = "Fixture^Made"
    ds.PatientID = "FX1"
    ds.StudyInstanceUID = "2.999.7.1"
    ds.SeriesInstanceUID = instance + ".1"
    ds.Modality = "OT"
    return ds


def set_image(ds, rows, columns, bits, pixel_representation=0):
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = pixel_representation


def save(ds, folder, name):
    ds.save_as(os.path.join(folder, name), write_like_original=False)


def save_with_frames_text(ds, folder, name, text):
    """Saves with Number of Frames "9 " and then puts the 2-byte text in its place: pydicom
    refuses to write an IS value that is no number."""
    ds.NumberOfFrames = 9
    path = os.path.join(folder, name)
    save(ds, folder, name)
    with open(path, "rb") as f:
        data = f.read()
    header = b"\x28\x00\x08\x00IS\x02\x00"
    at = data.index(header + b"9 ")
    data = data[:at + len(header)] + text.encode("ascii") + data[at + len(header) + 2:]
    with open(path, "wb") as f:
        f.write(data)


def binary_vrs(folder):
    ds = base_dataset(SECONDARY_CAPTURE, "2.999.7.2", ExplicitVRBigEndian)
    ds.add_new(0x00181063, "AT", 0x00181063)  # Frame Increment Pointer
    ds.add_new(0x00090010, "LO", "TESSAVO FIXTURE")
    values = [
        (0x1001, "SS", [-2, 300]),
        (0x1002, "US", [513, 65535]),
        (0x1003, "SL", [-70000]),
        (0x1004, "UL", [70000, 4000000000]),
        (0x1005, "FL", [1.5, -0.25]),
        (0x1006, "FD", [3.125, -1024.5]),
        (0x1007, "SV", [-5, 1234567890123]),
        (0x1008, "UV", [7, 2 ** 63 + 5]),
        (0x1009, "AT", [0x00100010, 0x7FE00010]),
    ]
    for element, vr, value in values:
        ds.add_new(0x00091000 | element, vr, value)
    # pydicom keeps the other binary VRs as bytes in the file's byte order.
    raw = [
        (0x100A, "OL", struct.pack(">2I", 7, 0x01020304)),
        (0x100B, "OD", struct.pack(">2d", 1.5, -2.25)),
        (0x100C, "OV", struct.pack(">2Q", 7, 2 ** 64 - 2)),
        (0x100D, "OF", struct.pack(">2f", 0.5, -8.0)),
        (0x100E, "OW", struct.pack(">3H", 1, 0x0203, 0xFFFE)),
        (0x100F, "OB", b"\x01\x02\x03\x04"),
    ]
    for element, vr, value in raw:
        ds.add_new(0x00091000 | element, vr, value)
    save(ds, folder, "binary_vrs_big.dcm")


def one_bit(folder, name, number, rows, columns, frames, number_of_frames, pattern):
    ds = base_dataset(SECONDARY_CAPTURE, "2.999.7.3." + str(number), ExplicitVRLittleEndian)
    set_image(ds, rows, columns, 1)
    pixels = numpy.array([pattern(i) for i in range(rows * columns * frames)], dtype=numpy.uint8)
    ds.PixelData = pack_bits(pixels)
    ds["PixelData"].VR = "OB"
    if number_of_frames.isdigit():
        ds.NumberOfFrames = int(number_of_frames)
        save(ds, folder, name)
    else:
        save_with_frames_text(ds, folder, name, number_of_frames)


def eight_bit_1a(folder):
    ds = base_dataset(SECONDARY_CAPTURE, "2.999.7.4", ExplicitVRLittleEndian)
    set_image(ds, 4, 4, 8)
    ds.PixelData = bytes(range(48))
    ds["PixelData"].VR = "OB"
    save_with_frames_text(ds, folder, "frames_1A.dcm", "1A")


def ct_voi_lut(folder):
    ds = base_dataset(CT_IMAGE, "2.999.7.5", ImplicitVRLittleEndian)
    ds.Modality = "CT"
    set_image(ds, 2, 2, 16, pixel_representation=1)
    item = Dataset()
    # Implicit VR leaves the descriptor's VR to the dictionary: its words are written as
    # they are, the first mapped value -1024 as 64512.
    item.add_new(0x00283002, "US", [4096, 64512, 12])
    item.add_new(0x00283006, "US", list(range(0, 4096 * 2, 2)))
    ds.VOILUTSequence = [item]
    ds.PixelData = struct.pack("<4h", -1024, 0, 40, 3071)
    save(ds, folder, "ct_voi_lut_implicit.dcm")


def gbk_name(folder):
    ds = base_dataset(SECONDARY_CAPTURE, "2.999.7.6", ExplicitVRLittleEndian)
    ds.SpecificCharacterSet = "GBK"
    ds.add_new(0x00100010, "PN", "张三^李四".encode("gbk"))
    save(ds, folder, "gbk_name.dcm")


# Label, Specific Character Set, Python codec, the piece repeated: characters of one, two and
# four bytes, and for ISO 2022 IR 87 an escape sequence before each run of kanji and of letters.
LONG_NAMES = [
    ("latin1", "ISO_IR 100", "latin_1", "M\u00fcller^J\u00f6rg,"),
    ("utf8", "ISO_IR 192", "utf_8", "\u00e9\U0001F600a"),
    ("jis", ["", "ISO 2022 IR 87"], "iso2022_jp", "\u5c71\u7530ab"),
    ("gb18030", "GB18030", "gb18030", "a\u4e2d\u00df\U0001F600"),
]


def long_names(folder):
    for number, (label, charset, codec, piece) in enumerate(LONG_NAMES):
        # The letters before the pieces move every byte of a piece once to where the reading
        # of the start of a long value ends, wherever that is.
        offsets = 1 if label == "latin1" else len(piece.encode(codec))
        for offset in range(offsets):
            ds = base_dataset(SECONDARY_CAPTURE, "2.999.7.7.%d.%d" % (number, offset), ExplicitVRLittleEndian)
            ds.SpecificCharacterSet = charset
            ds.add_new(0x00100010, "PN", ("x" * offset + piece * (4096 // len(piece.encode(codec)))).encode(codec))
            save(ds, folder, "long_name_%s_%d.dcm" % (label, offset))


def print_long_names(folder):
    for path in sorted(glob.glob(os.path.join(folder, "long_name_*.dcm"))):
        name = str(pydicom.dcmread(path).PatientName).encode("utf-8").hex()
        print("%s\t%s" % (os.path.basename(path), name))


def make(folder):
    os.makedirs(folder, exist_ok=True)
    binary_vrs(folder)
    one_bit(folder, "bits1_frames1.dcm", 1, 7, 5, 1, "1", lambda i: (i * 7 // 3) % 2)
    one_bit(folder, "bits1_frames3_ones.dcm", 2, 5, 5, 3, "3", lambda i: 1)
    one_bit(folder, "bits1_frames3.dcm", 3, 7, 3, 3, "3", lambda i: (i % 3 == 0) or (i % 5 == 1))
    one_bit(folder, "bits1_frames_1A.dcm", 4, 5, 5, 3, "1A", lambda i: (i // 4) % 2)
    eight_bit_1a(folder)
    ct_voi_lut(folder)
    gbk_name(folder)
    long_names(folder)


def same_pixels(a, b):
    first, second = pydicom.dcmread(a), pydicom.dcmread(b)
    return numpy.array_equal(first.pixel_array, second.pixel_array)


def main(args):
    warnings.simplefilter("ignore")
    if args[:1] == ["make"] and len(args) == 2:
        make(args[1])
        return 0
    if args[:1] == ["same-pixels"] and len(args) == 3:
        return 0 if same_pixels(args[1], args[2]) else 1
    if args[:1] == ["long-names"] and len(args) == 2:
        print_long_names(args[1])
        return 0
    if args[:1] == ["patient-name"] and len(args) == 2:
        sys.stdout.buffer.write(str(pydicom.dcmread(args[1]).PatientName).encode("utf-8"))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
