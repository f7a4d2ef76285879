// JPEG decoding with the 8-bit build of libjpeg (GDCM's gdcmjpeg8).
#include <cstdio>

#include "imaging/FrameCodecs.h"

extern "C" {
#include <gdcm-3.0/gdcmjpeg/8/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/8/jerror.h>
}

#include "imaging/JpegDecoderBuild.inc"

bool JpegDecodeBuffer8(std::span<const uint8_t> bytes, const EncodedFrame& frame, uint8_t* out) {
  return DecodeWithThisBuild(bytes, frame, out);
}
