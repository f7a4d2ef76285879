// JPEG decoding with the 12-bit build of libjpeg (GDCM's gdcmjpeg12).
#include <cstdio>

#include "imaging/FrameCodecs.h"

extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/12/jerror.h>
}

#include "imaging/JpegDecoderBuild.inc"

bool JpegDecodeBuffer12(std::span<const uint8_t> bytes, const EncodedFrame& frame, uint8_t* out) {
  return DecodeWithThisBuild(bytes, frame, out);
}
