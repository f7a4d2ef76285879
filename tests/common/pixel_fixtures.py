"""Small objects whose pixels the data set defines with more than their container: pydicom makes
them at test time, and DCMTK's dcm2pnm is the oracle of their samples and of their rendering.

pixel_fixtures.py make FOLDER
    Writes the fixtures below into FOLDER.

The fixtures (rows x columns, bits allocated / stored / high bit, signedness):
  unsigned32.dcm       16 x 16, 32/32/31 unsigned, a ramp 0..0xF0000000
  signed32_mono1_padding.dcm  8 x 8, 32/32/31 signed MONOCHROME1, padding -2000 in a corner
"""
import os
import sys
import warnings

import numpy
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"


def image(number, rows, columns, bits, stored, high, signed, photometric="MONOCHROME2", sop_class=SECONDARY_CAPTURE):
    instance = "2.999.11." + str(number)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = instance
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = instance
    ds.PatientName = "Pixels^Made"
    ds.PatientID = "PX1"
    ds.StudyInstanceUID = "2.999.11.1"
    ds.SeriesInstanceUID = instance + ".1"
    ds.Modality = "CT" if sop_class == CT_IMAGE else "OT"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = photometric
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, high
    ds.PixelRepresentation = 1 if signed else 0
    return ds


def save(ds, folder, name, pixels):
    ds.PixelData = numpy.ascontiguousarray(pixels).tobytes()
    ds["PixelData"].VR = "OB" if ds.BitsAllocated == 8 else "OW"
    ds.save_as(os.path.join(folder, name), write_like_original=False)


def make(folder):
    os.makedirs(folder, exist_ok=True)

    ramp32 = numpy.linspace(0, 0xF0000000, 256).astype(numpy.uint32)
    save(image(7, 16, 16, 32, 32, 31, False), folder, "unsigned32.dcm", ramp32)

    signed32 = numpy.linspace(-100000, 300000, 64).astype(numpy.int32).reshape(8, 8)
    signed32[0, :3] = -2000
    mono1 = image(8, 8, 8, 32, 32, 31, True, "MONOCHROME1")
    mono1.add_new(0x00280120, "SS", -2000)
    save(mono1, folder, "signed32_mono1_padding.dcm", signed32)


def main(args):
    warnings.simplefilter("ignore")
    if args[:1] == ["make"] and len(args) == 2:
        make(args[1])
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
