"""Small objects whose pixels the data set defines with more than their container: pydicom makes
them at test time, DCMTK compresses a few, and DCMTK's dcm2pnm (dcmj2pnm for JPEG) is the oracle
of their samples and of their rendering.

pixel_fixtures.py make FOLDER
    Writes the fixtures below into FOLDER.
pixel_fixtures.py window FILE
    Prints as an ASCII PGM the frame of FILE through its modality rescale and its first window
    with its own VOI LUT Function (pydicom's apply_windowing: LINEAR, LINEAR_EXACT or
    SIGMOID), onto 0..255 rounded to the nearest.

The fixtures (rows x columns, bits allocated / stored / high bit, signedness):
  overlay12.dcm        16 x 16, 16/12/11 unsigned, an overlay plane in bit 12 of every other pixel
  overlay12_rle.dcm    the same, RLE Lossless (dcmcrle keeps the overlay bit)
  high_bit15.dcm       1 x 8, 16/12/15 unsigned: the samples in the top bits, noise below
  stored6.dcm          8 x 8, 8/6/5 unsigned, noise in bits 6 and 7, window 32/64
  signed12.dcm         16 x 16, 16/12/11 signed, -800..700 as 12-bit two's complement
  signed12_jpeg.dcm    16 x 16, 16/12/11 signed, lossy JPEG (process 4) of the same bits;
  signed12_jpeg.native.dcm  its native twin decoded by dcmdjpeg
  signed8.dcm          16 x 16, 8/8/7 signed, -128..127
  unsigned32.dcm       16 x 16, 32/32/31 unsigned, a ramp 0..0xF0000000
  signed32_mono1_padding.dcm  8 x 8, 32/32/31 signed MONOCHROME1, padding -2000 in a corner
  stored8_mono1_padding.dcm   8 x 8, 8/8/7 unsigned MONOCHROME1, padding 0 in a corner
  palette8_first100.dcm       1 x 20, 8-bit PALETTE COLOR over 16 8-bit entries from 100 (red)
  palette16_first100.dcm      1 x 40, 16-bit PALETTE COLOR over 16 16-bit entries from 100
  palette16_voi_lut.dcm       the same with a VOI LUT Sequence, which colour ignores
  ct_voi_lut.dcm       16 x 16, 16/12/11 unsigned CT, intercept -1024, an identity VOI LUT from
                       -1024 (descriptor SS)
  scaled_window.dcm    16 x 16, 16/16/15 unsigned, slope 0.001, window 1.5/1.2
  scaled_window_exact.dcm     the same with the VOI LUT Function LINEAR_EXACT
  grey16_189.dcm       16 x 16, 16/16/15 unsigned, values 0..189 (below 255)
  voi_lut32.dcm        16 x 16, 32/32/31 signed, -1010..1100 through a VOI LUT of 2048 16-bit
                       entries from -1000
  grey32_mono1_padding_below.dcm  8 x 8, 32/32/31 signed MONOCHROME1, -3000..5000, window
                       1000/4000, padding -4000 (below every sample) in a corner
  grey32_mono2_padding_above.dcm  the same MONOCHROME2, padding 6000 (above every sample)
  rgb_window.dcm       4 x 4 RGB with the Window Center/Width 40/400 of a CT
  rgb16_high_bit15.dcm 4 x 4, 16/12/15 RGB: the samples in the top bits, noise below
  ybr_partial_422.dcm  1 x 16 native YBR_PARTIAL_422, Y 16..235 and chroma around 128
  palette16_words8.dcm 1 x 24, 16-bit PALETTE COLOR, descriptor 0 (65536) entries of 8 bits
                       each in a 16-bit word
  palette8_words8.dcm  1 x 16, 8-bit PALETTE COLOR, 256 entries of 8 bits each in a 16-bit
                       word whose high byte is not zero
  voi_lut8_half.dcm    16 x 16, 8/8/7 unsigned, 0..255 through a VOI LUT of 256 8-bit entries
                       0..127: the entries' bit depth, not their range, is the output's range
  voi_lut12_part.dcm   16 x 16, 16/12/11 unsigned, through a VOI LUT of 4096 12-bit entries
                       100..1465
  voi_lut12_part_mono1.dcm    the same MONOCHROME1
  voi_lut8_packed.dcm  16 x 16, 16/8/7 unsigned, 0..255 through a VOI LUT of 256 8-bit entries
                       255..0 two to a word, as with 8 bits allocated
  cr_voi_lut_padding.dcm      16 x 16, 16/12/11 unsigned CR, 500..3035 through a VOI LUT of 4096
                       12-bit entries rising as a square root, padding 0 in a corner
  cr_voi_lut_padding_mono1.dcm  the same MONOCHROME1
  ct_voi_lut_padding.dcm      16 x 16, 16/16/15 signed CT, -900..2000 through the same VOI LUT from
                       -1024, padding -2000 (below the LUT's first value) in a corner
  voi_lut32_padding.dcm       16 x 16, 32/32/31 signed, -500..1100 through a VOI LUT of 2048 16-bit
                       entries from -1000, padding -3000 in a corner
  stored6_mono2.dcm    8 x 8, 8/6/5 unsigned, 0..63 with noise in bits 6 and 7, no window
  stored6_mono1.dcm    the same MONOCHROME1
  stored7_mono2.dcm    8 x 8, 8/7/6 unsigned, 0..126 with noise in bit 7, no window
  stored7_mono1.dcm    the same MONOCHROME1
  rtdose32.dcm         16 x 16, 32/32/31 unsigned RT Dose, 0..1,260,105, Smallest and Largest Image
                       Pixel Value 0 and 65535 (US)
  rtdose32_window.dcm  the same with the window 600000/1000000
  signed32_above_2e28.dcm     16 x 16, 32/32/31 signed, 300,000,000..400,000,000
  signed32_below_2e28.dcm     the same, -400,000,000..-300,000,000
"""
import os
import subprocess
import sys
import warnings

import numpy
import pydicom
from pydicom.dataset import Dataset
from pydicom.pixel_data_handlers.util import apply_modality_lut, apply_windowing
from pydicom.uid import ExplicitVRLittleEndian

# The data sets around the pixels are those of the reader's fixtures.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dicom"))
from pydicom_fixtures import CT_IMAGE, SECONDARY_CAPTURE, base_dataset


def image(number, rows, columns, bits, stored, high, signed, photometric="MONOCHROME2", sop_class=SECONDARY_CAPTURE):
    ds = base_dataset(sop_class, "2.999.11." + str(number), ExplicitVRLittleEndian)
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


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def palette(ds, first, red, green, blue, bits):
    for element, entries in ((0x1101, red), (0x1102, green), (0x1103, blue)):
        ds.add_new(0x00280000 | element, "US", [len(entries), first, bits])
    for element, entries in ((0x1201, red), (0x1202, green), (0x1203, blue)):
        kind = numpy.uint8 if bits == 8 else numpy.uint16
        ds.add_new(0x00280000 | element, "OW", numpy.array(entries, dtype=kind).tobytes())


def voi_lut(ds, first, entries, bits, descriptor_vr, packed=False):
    item = Dataset()
    item.add_new(0x00283002, descriptor_vr, [len(entries), first, bits])
    if packed:
        item.add_new(0x00283006, "OW", numpy.array(entries, dtype=numpy.uint8).tobytes())
    else:
        item.add_new(0x00283006, "US", entries)
    ds.VOILUTSequence = [item]


def make(folder):
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)

    ramp12 = (numpy.arange(256, dtype=numpy.uint16) * 16 + 7).reshape(16, 16)
    overlay = ramp12 | numpy.where(numpy.arange(256).reshape(16, 16) % 2 == 1, 0x1000, 0).astype(numpy.uint16)
    save(image(1, 16, 16, 16, 12, 11, False), folder, "overlay12.dcm", overlay)
    run("dcmcrle", at("overlay12.dcm"), at("overlay12_rle.dcm"))

    high = numpy.array([0x0005, 0x1007, 0xFFF3, 0x8000, 0x7FF9, 0x0010, 0xABCD, 0x5432], dtype=numpy.uint16)
    save(image(2, 1, 8, 16, 12, 15, False), folder, "high_bit15.dcm", high)

    noise = numpy.array([0x00, 0x40, 0x80, 0xC0] * 16, dtype=numpy.uint8)
    stored6 = image(3, 8, 8, 8, 6, 5, False)
    stored6.WindowCenter, stored6.WindowWidth = 32, 64
    save(stored6, folder, "stored6.dcm", numpy.arange(64, dtype=numpy.uint8) | noise)

    signed = numpy.linspace(-800, 700, 256).astype(numpy.int16).reshape(16, 16)
    save(image(4, 16, 16, 16, 12, 11, True), folder, "signed12.dcm", signed.view(numpy.uint16) & 0x0FFF)
    # DCMTK's lossy encoder makes its samples unsigned; the same bits coded as an unsigned image
    # and then called signed are a signed image's codestream (PS3.5 8.2.1).
    save(image(5, 16, 16, 16, 12, 11, False), folder, "signed12_bits.dcm", signed.view(numpy.uint16) & 0x0FFF)
    run("dcmcjpeg", "+ee", at("signed12_bits.dcm"), at("signed12_jpeg.dcm"))
    run("dcmodify", "-nb", "-m", "(0028,0103)=1", at("signed12_jpeg.dcm"))
    run("dcmdjpeg", at("signed12_jpeg.dcm"), at("signed12_jpeg.native.dcm"))
    os.remove(at("signed12_bits.dcm"))

    save(image(6, 16, 16, 8, 8, 7, True), folder, "signed8.dcm", numpy.arange(-128, 128, dtype=numpy.int8))

    ramp32 = numpy.linspace(0, 0xF0000000, 256).astype(numpy.uint32)
    save(image(7, 16, 16, 32, 32, 31, False), folder, "unsigned32.dcm", ramp32)

    signed32 = numpy.linspace(-100000, 300000, 64).astype(numpy.int32).reshape(8, 8)
    signed32[0, :3] = -2000
    mono1 = image(8, 8, 8, 32, 32, 31, True, "MONOCHROME1")
    mono1.add_new(0x00280120, "SS", -2000)
    save(mono1, folder, "signed32_mono1_padding.dcm", signed32)

    grey8 = numpy.arange(40, 232, 3, dtype=numpy.uint8).reshape(8, 8)
    grey8[0, :3] = 0
    mono1_8 = image(9, 8, 8, 8, 8, 7, False, "MONOCHROME1")
    mono1_8.add_new(0x00280120, "US", 0)
    save(mono1_8, folder, "stored8_mono1_padding.dcm", grey8)

    # 16 entries from pixel value 100; values below take the first entry, above the last.
    reds8 = [16 * k for k in range(16)]
    palette8 = image(10, 1, 20, 8, 8, 7, False, "PALETTE COLOR")
    palette(palette8, 100, reds8, [0] * 16, [0] * 16, 8)
    save(palette8, folder, "palette8_first100.dcm", numpy.array([95, 99] + list(range(100, 116)) + [116, 200],
                                                                  dtype=numpy.uint8))
    # 16-bit entries whose top bytes are 17 k, the last of them pure red (255, 0, 0).
    reds16 = [17 * k * 257 for k in range(16)]
    greens16 = [0] * 16
    blues16 = [17 * (15 - k) * 257 for k in range(15)] + [0]
    pixels16 = numpy.arange(90, 130, dtype=numpy.uint16)
    palette16 = image(11, 1, 40, 16, 16, 15, False, "PALETTE COLOR")
    palette(palette16, 100, reds16, greens16, blues16, 16)
    save(palette16, folder, "palette16_first100.dcm", pixels16)
    voi_lut(palette16, 0, [0, 65535], 16, "US")
    palette16.SOPInstanceUID = palette16.file_meta.MediaStorageSOPInstanceUID = "2.999.11.12"
    save(palette16, folder, "palette16_voi_lut.dcm", pixels16)

    ct = image(13, 16, 16, 16, 12, 11, False, sop_class=CT_IMAGE)
    ct.Modality = "CT"
    ct.RescaleIntercept, ct.RescaleSlope = -1024, 1
    voi_lut(ct, -1024, list(range(4096)), 12, "SS")
    save(ct, folder, "ct_voi_lut.dcm", ramp12)

    scaled = image(14, 16, 16, 16, 16, 15, False)
    scaled.RescaleIntercept, scaled.RescaleSlope = 0, "0.001"
    scaled.WindowCenter, scaled.WindowWidth = "1.5", "1.2"
    save(scaled, folder, "scaled_window.dcm", (numpy.arange(256, dtype=numpy.uint16) * 12).reshape(16, 16))
    scaled.VOILUTFunction = "LINEAR_EXACT"
    scaled.SOPInstanceUID = scaled.file_meta.MediaStorageSOPInstanceUID = "2.999.11.15"
    save(scaled, folder, "scaled_window_exact.dcm", (numpy.arange(256, dtype=numpy.uint16) * 12).reshape(16, 16))

    save(image(16, 16, 16, 16, 16, 15, False), folder, "grey16_189.dcm",
         (numpy.arange(256, dtype=numpy.uint16) * 189 // 255).reshape(16, 16))

    voi32 = image(17, 16, 16, 32, 32, 31, True)
    voi_lut(voi32, -1000, [32 * k for k in range(2048)], 16, "SS")
    save(voi32, folder, "voi_lut32.dcm", numpy.linspace(-1010, 1100, 256).astype(numpy.int32).reshape(16, 16))

    ramp32 = numpy.linspace(-3000, 5000, 64).astype(numpy.int32).reshape(8, 8)
    for number, photometric, padding in ((18, "MONOCHROME1", -4000), (19, "MONOCHROME2", 6000)):
        grey32 = image(number, 8, 8, 32, 32, 31, True, photometric)
        grey32.WindowCenter, grey32.WindowWidth = 1000, 4000
        grey32.add_new(0x00280120, "SS", padding)
        padded = ramp32.copy()
        padded[0, :3] = padding
        name = "grey32_mono1_padding_below.dcm" if number == 18 else "grey32_mono2_padding_above.dcm"
        save(grey32, folder, name, padded)

    rgb = image(20, 4, 4, 8, 8, 7, False, "RGB")
    rgb.SamplesPerPixel, rgb.PlanarConfiguration = 3, 0
    rgb.WindowCenter, rgb.WindowWidth = 40, 400
    save(rgb, folder, "rgb_window.dcm", numpy.arange(48, dtype=numpy.uint8) * 5 + 10)

    rgb16 = image(21, 4, 4, 16, 12, 15, False, "RGB")
    rgb16.SamplesPerPixel, rgb16.PlanarConfiguration = 3, 0
    samples = (numpy.arange(48, dtype=numpy.uint16) * 85) % 4096
    save(rgb16, folder, "rgb16_high_bit15.dcm", samples << 4 | (numpy.arange(48, dtype=numpy.uint16) % 16))

    ybr = image(22, 1, 16, 8, 8, 7, False, "YBR_PARTIAL_422")
    ybr.SamplesPerPixel, ybr.PlanarConfiguration = 3, 0
    pairs = [(235, 235, 128, 128), (16, 16, 128, 128), (126, 180, 128, 128), (81, 145, 90, 240),
             (41, 210, 240, 110), (60, 100, 16, 16), (200, 170, 240, 240), (120, 121, 54, 34)]
    save(ybr, folder, "ybr_partial_422.dcm", numpy.array(pairs, dtype=numpy.uint8))

    # The entries of each colour in the low bytes of 16-bit words.
    ramp = numpy.arange(65536)
    words8 = image(23, 1, 24, 16, 16, 15, False, "PALETTE COLOR")
    for element, entries in ((0x1201, ramp // 256), (0x1202, 255 - ramp // 256), (0x1203, ramp % 256)):
        words8.add_new(0x00280000 | element - 0x100, "US", [0, 0, 8])
        words8.add_new(0x00280000 | element, "OW", entries.astype(numpy.uint16).tobytes())
    save(words8, folder, "palette16_words8.dcm", numpy.array([0, 1, 255, 256, 1000, 30000, 65535, 40000] +
                                                             list(range(2, 18)), dtype=numpy.uint16))
    words256 = image(24, 1, 16, 8, 8, 7, False, "PALETTE COLOR")
    entries = numpy.arange(256, dtype=numpy.uint16)
    for element, table in ((0x1201, entries), (0x1202, 255 - entries), (0x1203, (entries * 7) % 256)):
        words256.add_new(0x00280000 | element - 0x100, "US", [256, 0, 8])
        words256.add_new(0x00280000 | element, "OW", (table | (entries * 13 % 256) << 8).astype(numpy.uint16).tobytes())
    save(words256, folder, "palette8_words8.dcm", numpy.array(list(range(0, 256, 17)) + [255], dtype=numpy.uint8))

    half = image(25, 16, 16, 8, 8, 7, False)
    voi_lut(half, 0, [k // 2 for k in range(256)], 8, "US")
    save(half, folder, "voi_lut8_half.dcm", numpy.arange(256, dtype=numpy.uint8).reshape(16, 16))
    for number, photometric, name in ((26, "MONOCHROME2", "voi_lut12_part.dcm"),
                                      (27, "MONOCHROME1", "voi_lut12_part_mono1.dcm")):
        part = image(number, 16, 16, 16, 12, 11, False, photometric)
        voi_lut(part, 0, [100 + k // 3 for k in range(4096)], 12, "US")
        save(part, folder, name, ramp12)
    packed = image(28, 16, 16, 16, 8, 7, False)
    voi_lut(packed, 0, [255 - k for k in range(256)], 8, "US", packed=True)
    save(packed, folder, "voi_lut8_packed.dcm", numpy.arange(256, dtype=numpy.uint16).reshape(16, 16))

    # A VOI LUT that rises as a square root: its first entry lies well below the level of the
    # smallest sample.
    root12 = [int(numpy.sqrt(k / 4095) * 4095) for k in range(4096)]
    cr_pixels = numpy.linspace(500, 3035, 256).astype(numpy.uint16).reshape(16, 16)
    cr_pixels[0, :3] = 0
    for number, photometric, name in ((29, "MONOCHROME2", "cr_voi_lut_padding.dcm"),
                                      (30, "MONOCHROME1", "cr_voi_lut_padding_mono1.dcm")):
        cr = image(number, 16, 16, 16, 12, 11, False, photometric)
        cr.Modality = "CR"
        cr.add_new(0x00280120, "US", 0)
        voi_lut(cr, 0, root12, 12, "US")
        save(cr, folder, name, cr_pixels)
    ct_padded = image(31, 16, 16, 16, 16, 15, True, sop_class=CT_IMAGE)
    ct_padded.Modality = "CT"
    ct_padded.add_new(0x00280120, "SS", -2000)
    voi_lut(ct_padded, -1024, root12, 12, "SS")
    ct_pixels = numpy.linspace(-900, 2000, 256).astype(numpy.int16).reshape(16, 16)
    ct_pixels[0, :3] = -2000
    save(ct_padded, folder, "ct_voi_lut_padding.dcm", ct_pixels)
    voi32_padded = image(32, 16, 16, 32, 32, 31, True)
    voi32_padded.add_new(0x00280120, "SS", -3000)
    voi_lut(voi32_padded, -1000, [32 * k for k in range(2048)], 16, "SS")
    pixels32 = numpy.linspace(-500, 1100, 256).astype(numpy.int32).reshape(16, 16)
    pixels32[0, :3] = -3000
    save(voi32_padded, folder, "voi_lut32_padding.dcm", pixels32)

    for number, stored, photometric in ((33, 6, "MONOCHROME2"), (34, 6, "MONOCHROME1"), (35, 7, "MONOCHROME2"),
                                        (36, 7, "MONOCHROME1")):
        few = image(number, 8, 8, 8, stored, stored - 1, False, photometric)
        values = (numpy.arange(64) * (2 ** stored - 1) // 63).astype(numpy.uint8)
        noise = numpy.array([0x00, 0x80, 0x40, 0xC0] * 16, dtype=numpy.uint8) & (0xFF << stored & 0xFF)
        save(few, folder, "stored%d_%s.dcm" % (stored, "mono1" if photometric == "MONOCHROME1" else "mono2"),
             (values | noise).reshape(8, 8))

    dose = numpy.linspace(0, 1260105, 256).astype(numpy.uint32).reshape(16, 16)
    for number, name in ((37, "rtdose32.dcm"), (38, "rtdose32_window.dcm")):
        rtdose = image(number, 16, 16, 32, 32, 31, False, sop_class="1.2.840.10008.5.1.4.1.1.481.2")
        rtdose.Modality = "RTDOSE"
        rtdose.add_new(0x00280106, "US", 0)
        rtdose.add_new(0x00280107, "US", 65535)
        if number == 38:
            rtdose.WindowCenter, rtdose.WindowWidth = 600000, 1000000
        save(rtdose, folder, name, dose)

    for number, low, name in ((39, 300000000, "signed32_above_2e28.dcm"), (40, -400000000, "signed32_below_2e28.dcm")):
        save(image(number, 16, 16, 32, 32, 31, True), folder, name,
             numpy.linspace(low, low + 100000000, 256).astype(numpy.int32).reshape(16, 16))


def window(path):
    ds = pydicom.dcmread(path)
    modality = apply_modality_lut(ds.pixel_array, ds)
    # pydicom's output range is that of the modality values of the stored range.
    low = -(2 ** (ds.BitsStored - 1)) if ds.PixelRepresentation else 0
    bottom, top = apply_modality_lut(numpy.array([low, low + 2 ** ds.BitsStored - 1]), ds)
    out = numpy.rint((apply_windowing(modality, ds) - bottom) / (top - bottom) * 255).astype(numpy.int64)
    print("P2", ds.Columns, ds.Rows, 255, " ".join(str(v) for v in out.flatten()))


def main(args):
    warnings.simplefilter("ignore")
    if args[:1] == ["make"] and len(args) == 2:
        make(args[1])
        return 0
    if args[:1] == ["window"] and len(args) == 2:
        window(args[1])
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
