#!/usr/bin/env bash
# Makes the compressed fixtures of the codec tests in the folder $1 (which must exist), from
# pydicom's data folder $2 (found with the Debian Python when not given): for
# every NAME, NAME.dcm is compressed by DCMTK or GDCM from one of pydicom's native files, or
# is one of pydicom's compressed files; NAME.native.dcm is the native object that DCMTK or
# GDCM decodes from NAME.dcm, the oracle. Colour oracles are colour by pixel and keep the
# samples as coded, except that lossy JPEG colour comes out R, G, B. The conversions run
# side by side.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
data=${2:-$(/usr/bin/python3 -c "import pydicom, os; print(os.path.join(os.path.dirname(pydicom.__file__), 'data'))")}/test_files
cd "$out"
mkdir -p sources

# Native sources beside pydicom's own: an 8-bit grey image (inflated), two RGB frames and
# three grey frames.
dcmconv +te "$data/image_dfl.dcm" sources/grey8.dcm
dcmdrle "$data/SC_rgb_rle_2frame.dcm" sources/rgb_2frame.dcm
/usr/bin/python3 "$here/stack_frames.py" "$data/MR_small.dcm" sources/mr_3frame.dcm
ct=$data/CT_small.dcm            # 128 x 128, 16 bits, signed
mr=$data/MR_small.dcm            # 64 x 64, 16 bits, signed
us=$data/ExplVR_BigEnd.dcm       # 60 x 80 RGB, colour by plane, big endian
cr=$data/dicomdirtests/77654033/CR1/6154  # 16 x 16, 12 of 16 bits, MONOCHROME1
odd=$data/SC_rgb_small_odd.dcm   # 3 x 3 RGB, colour by plane
grey8=sources/grey8.dcm          # 512 x 512, 8 bits
rgb2=sources/rgb_2frame.dcm      # 100 x 100 RGB, two frames
mr3=sources/mr_3frame.dcm        # MR_small three times, each frame different

# job COMMAND...: runs the command in the background, at most 8 at a time; a failure leaves
# the file "failed".
job() {
  while [ "$(jobs -rp | wc -l)" -ge 8 ]; do wait -n || true; done
  { "$@" || touch failed; } &
}

# compress NAME DECODER SOURCE COMPRESSOR...: NAME.dcm from the source, then its oracle.
compress() {
  local name=$1 decoder=$2 source=$3
  shift 3
  "$@" "$source" "$name.dcm" >/dev/null
  oracle "$name" "$decoder"
}

# oracle NAME DECODER: NAME.native.dcm from NAME.dcm.
oracle() {
  local name=$1
  case $2 in
    dcmdjpeg-lossless) dcmdjpeg +cn +px "$name.dcm" "$name.native.dcm" ;;
    dcmdjpeg) dcmdjpeg +px "$name.dcm" "$name.native.dcm" ;;
    dcmdjpls) dcmdjpls +px "$name.dcm" "$name.native.dcm" ;;
    dcmdrle) dcmdrle "$name.dcm" "$name.native.dcm" ;;
    gdcm) gdcmconv --raw "$name.dcm" "$name.native.dcm" >/dev/null ;;
  esac
}

job compress jpeg_lossless_ct dcmdjpeg-lossless "$ct" dcmcjpeg +e1
job compress jpeg_lossless_process14_ct dcmdjpeg-lossless "$ct" dcmcjpeg +el
job compress jpeg_lossless_split_mr dcmdjpeg-lossless "$mr" dcmcjpeg +e1 +fs 1
job compress jpeg_lossless_us dcmdjpeg-lossless "$us" dcmcjpeg +e1
job compress jpeg_lossless_split_rgb_2frame dcmdjpeg-lossless "$rgb2" dcmcjpeg +e1 +fs 1
job compress jpeg_baseline_us dcmdjpeg "$us" dcmcjpeg +eb
job compress jpeg_baseline_grey dcmdjpeg "$grey8" dcmcjpeg +eb
job compress jpeg_baseline_odd dcmdjpeg "$odd" dcmcjpeg +eb
job compress jpeg_baseline_split_rgb_2frame dcmdjpeg "$rgb2" dcmcjpeg +eb +fs 1
# Frames over several fragments without an offset table: only the codestreams' starts tell
# where a frame begins.
job compress jpeg_lossless_split_no_table_mr_3frame dcmdjpeg-lossless "$mr3" dcmcjpeg +e1 +fs 1 -ot
job compress jpeg_baseline_split_no_table_rgb_2frame dcmdjpeg "$rgb2" dcmcjpeg +eb +fs 1 -ot
job compress jpeg_extended_cr dcmdjpeg "$cr" dcmcjpeg +ee
job compress jpeg_extended_ct dcmdjpeg "$ct" dcmcjpeg +ee
job compress jpegls_ct dcmdjpls "$ct" dcmcjpls
job compress jpegls_line_us dcmdjpls "$us" dcmcjpls +il
job compress jpegls_sample_us dcmdjpls "$us" dcmcjpls +is
job compress jpegls_uninterleaved_us dcmdjpls "$us" dcmcjpls +in
job compress jpegls_near_cr dcmdjpls "$cr" dcmcjpls +en
job compress jpegls_rgb_2frame dcmdjpls "$rgb2" dcmcjpls
job compress jpegls_gdcm_mr gdcm "$mr" gdcmconv --jpegls
job compress jpegls_split_no_table_mr_3frame dcmdjpls "$mr3" dcmcjpls +fs 1 -ot
job compress rle_ct dcmdrle "$ct" dcmcrle
job compress rle_us dcmdrle "$us" dcmcrle
job compress rle_rtdose dcmdrle "$data/rtdose.dcm" dcmcrle
job compress rle_gdcm_us gdcm "$us" gdcmconv --rle
job compress rle_gdcm_mr gdcm "$mr" gdcmconv --rle
job compress j2k_ct gdcm "$ct" gdcmconv --j2k
job compress j2k_us gdcm "$us" gdcmconv --j2k
job compress j2k_mr gdcm "$mr" gdcmconv --j2k
job compress j2k_rgb_2frame gdcm "$rgb2" gdcmconv --j2k
job compress j2k_lossy_mr gdcm "$mr" gdcmconv --j2k --lossy -q 20 2>/dev/null
# The same codestream in a JP2 file (ISO/IEC 15444-1 Annex I), as some encoders write it.
jp2() {
  compress jp2_mr gdcm "$mr" gdcmconv --j2k
  /usr/bin/python3 "$here/wrap_jp2.py" jp2_mr.dcm jp2_mr.dcm
}
job jp2
# Codestreams and JP2 files cut in two fragments each, without an offset table; GDCM reads
# no such file, so the oracle is its decoding of the same codestreams before the cut.
split_j2k() {
  compress j2k_split_no_table_mr_3frame gdcm "$mr3" gdcmconv --j2k
  /usr/bin/python3 "$here/split_codestreams.py" j2k_split_no_table_mr_3frame.dcm j2k_split_no_table_mr_3frame.dcm
}
job split_j2k
split_jp2() {
  compress jp2_split_no_table_mr_3frame gdcm "$mr3" gdcmconv --j2k
  /usr/bin/python3 "$here/wrap_jp2.py" jp2_split_no_table_mr_3frame.dcm jp2_split_no_table_mr_3frame.dcm
  /usr/bin/python3 "$here/split_codestreams.py" jp2_split_no_table_mr_3frame.dcm jp2_split_no_table_mr_3frame.dcm
}
job split_jp2

# Every compressed image among pydicom's files that an oracle decodes, except SC_rgb_jpeg.dcm,
# which the reader rightly rejects (tests/dicom/ReaderInteropTest.cpp).
from_pydicom() {
  local file=$1 decoder=$2
  cp "$data/$file.dcm" "pydicom_$file.dcm"
  oracle "pydicom_$file" "$decoder"
}
job from_pydicom SC_rgb_jpeg_gdcm dcmdjpeg-lossless
for f in JPEG-lossy JPGExtended SC_jpeg_no_color_transform SC_jpeg_no_color_transform_2 SC_rgb_dcmtk_+eb+cr \
  SC_rgb_dcmtk_+eb+cy+n1 SC_rgb_dcmtk_+eb+cy+n2 SC_rgb_dcmtk_+eb+cy+np SC_rgb_dcmtk_+eb+cy+s2 \
  SC_rgb_dcmtk_+eb+cy+s4 SC_rgb_jpeg_app14_dcmd SC_rgb_jpeg_dcmtk SC_rgb_jpeg_lossy_gdcm SC_rgb_small_odd_jpeg; do
  job from_pydicom "$f" dcmdjpeg
done
job from_pydicom MR_small_jpeg_ls_lossless dcmdjpls
for f in MR_small_RLE SC_rgb_rle SC_rgb_rle_16bit SC_rgb_rle_16bit_2frame SC_rgb_rle_2frame SC_rgb_rle_32bit \
  SC_rgb_rle_32bit_2frame rtdose_rle rtdose_rle_1frame; do
  job from_pydicom "$f" dcmdrle
done
for f in 693_J2KI GDCMJ2K_TextGBR J2K_pixelrep_mismatch JPEG2000 MR_small_jp2klossless SC_rgb_gdcm_KY; do
  job from_pydicom "$f" gdcm 2>/dev/null
done
wait
[ ! -e failed ]
