#!/usr/bin/env bash
# Makes the objects of the frame tests in the folder $1 (which must exist) from pydicom's data
# folder $2, with DCMTK and pydicom: native colour of 16 and 32 bits, colour by pixel and by
# plane (from pydicom's RLE files), 16-bit colour stored below High Bit 15, 32-bit grey RLE
# compressed by DCMTK, a 16-bit palette colour image, and explicit VR big endian twins
# NAME_big.dcm of little-endian objects NAME.dcm with 16-bit samples.
set -euo pipefail
out=$1
data=$2/test_files
cd "$out"

# planar SOURCE TARGET: the same image coded colour by plane, written by pydicom.
planar() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
import numpy as np
import pydicom
ds = pydicom.dcmread(sys.argv[1])
frames = ds.pixel_array
planes = np.ascontiguousarray(np.moveaxis(frames, -1, -3))
ds.PixelData = planes.astype(planes.dtype.newbyteorder("<")).tobytes()
ds.PlanarConfiguration = 1
ds.save_as(sys.argv[2])
PY
}

# palette SOURCE TARGET: a 16-bit grey image shown through a palette of 2048 16-bit entries.
palette() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
import numpy as np
import pydicom
ds = pydicom.dcmread(sys.argv[1])
ds.PhotometricInterpretation = "PALETTE COLOR"
ds.PixelRepresentation = 0
ramp = np.arange(2048, dtype="<u2")
for colour, entries in (("Red", ramp * 32), ("Green", 65535 - ramp * 32), ("Blue", (ramp % 256) * 257)):
    setattr(ds, colour + "PaletteColorLookupTableDescriptor", [2048, 0, 16])
    ds[colour + "PaletteColorLookupTableDescriptor"].VR = "US"
    setattr(ds, colour + "PaletteColorLookupTableData", entries.astype("<u2").tobytes())
for tag in (0x00281050, 0x00281051, 0x00281052, 0x00281053):
    if tag in ds:
        del ds[tag]
ds.save_as(sys.argv[2])
PY
}

# high_bit SOURCE TARGET: 16-bit colour whose 12 stored bits end at High Bit 15, with noise in
# the four bits below them.
high_bit() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
import numpy as np
import pydicom
ds = pydicom.dcmread(sys.argv[1])
samples = ds.pixel_array.astype(np.uint16)
noise = (np.arange(samples.size, dtype=np.uint16) % 16).reshape(samples.shape)
ds.PixelData = ((samples >> 4 << 4) | noise).astype("<u2").tobytes()
ds.BitsStored, ds.HighBit = 12, 15
ds.save_as(sys.argv[2])
PY
}

dcmdrle "$data/SC_rgb_rle_16bit.dcm" rgb16.dcm
dcmdrle "$data/SC_rgb_rle_16bit_2frame.dcm" rgb16_2frame.dcm
dcmdrle "$data/SC_rgb_rle_32bit.dcm" rgb32.dcm
dcmdrle "$data/SC_rgb_rle_32bit_2frame.dcm" rgb32_2frame.dcm
planar rgb16_2frame.dcm rgb16_2frame_planar.dcm
high_bit rgb16.dcm rgb16_high_bit15.dcm
planar rgb32_2frame.dcm rgb32_2frame_planar.dcm
dcmcrle "$data/rtdose.dcm" rtdose_rle_dcmtk.dcm

cp "$data/CT_small.dcm" ct.dcm                     # signed
cp "$data/dicomdirtests/77654033/CR1/6154" cr.dcm  # 12 of 16 bits stored, MONOCHROME1
palette "$data/MR_small.dcm" palette16.dcm
for name in ct cr palette16 rgb16_2frame rgb16_2frame_planar; do
  dcmconv +tb "$name.dcm" "${name}_big.dcm"
done
