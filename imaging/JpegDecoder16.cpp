// JPEG decoding with the 16-bit build of libjpeg (GDCM's gdcmjpeg16).
#include <cstdio>

#include "imaging/FrameCodecs.h"

extern "C" {
#include <gdcm-3.0/gdcmjpeg/16/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/16/jerror.h>
}

#include "imaging/JpegDecoderBuild.inc"

bool JpegDecodeBuffer16(std::span<const uint8_t> bytes, const EncodedFrame& frame, uint8_t* out) {
  return DecodeWithThisBuild(bytes, frame, out);
}
