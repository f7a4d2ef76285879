#!/usr/bin/env bash
# Writes the compressed series of the decoder benchmark into the folder $1: 60 slices of a
# 512 x 512 16-bit CT in JPEG lossless (ct-jpeg-lossless/), JPEG-LS lossless (ct-jpegls/),
# JPEG 2000 lossless (ct-j2k/) and RLE (ct-rle/); 60 slices of a 256 x 256 12-bit MR in JPEG
# extended (mr-jpeg12/); one 30-frame 640 x 480 RGB ultrasound cine in JPEG baseline
# (us-jpeg8/). The sources come from make_ct_series.py and make_us_cine.py, the compression
# from DCMTK and GDCM.
set -euo pipefail
folder=$1
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 "$here/make_ct_series.py" "$folder/ct" 60 512 512 CT
/usr/bin/python3 "$here/make_ct_series.py" "$folder/mr" 60 256 256 MR
mkdir -p "$folder/us"
/usr/bin/python3 "$here/make_us_cine.py" "$folder/us/File0001.dcm" 30 480 640

# convert SOURCE TARGET COMPRESSOR...: every file of the source folder, four at a time; a
# failure leaves the file "failed".
convert() {
  local source=$1 target=$2
  shift 2
  mkdir -p "$folder/$target"
  for file in "$folder/$source"/*.dcm; do
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n || true; done
    { "$@" "$file" "$folder/$target/${file##*/}" >/dev/null 2>&1 || touch "$folder/failed"; } &
  done
}
convert ct ct-jpeg-lossless dcmcjpeg +e1
convert ct ct-jpegls dcmcjpls
convert ct ct-j2k gdcmconv --j2k
convert ct ct-rle dcmcrle
convert mr mr-jpeg12 dcmcjpeg +ee
convert us us-jpeg8 dcmcjpeg +eb
wait
[ ! -e "$folder/failed" ]
