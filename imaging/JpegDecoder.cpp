#include <vector>

#include "imaging/FrameCodecs.h"
#include "platform/ByteOrder.h"

namespace {

// SOF0 to SOF15 (ITU-T T.81 B.1.1.3); C4, C8 and CC in that range are DHT, JPG and DAC.
bool IsFrameHeader(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM, RST0 to RST7 (and a stuffed 0).
bool HasNoLength(uint8_t marker) { return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

int JpegFramePrecision(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
  size_t p = 2;
  while (p < n) {
    // Bytes between marker segments are skipped, as libjpeg skips them.
    if (bytes[p] != 0xFF) {
      ++p;
      continue;
    }
    while (p < n && bytes[p] == 0xFF) ++p;  // fill bytes
    if (p == n) break;
    const uint8_t marker = bytes[p++];
    if (HasNoLength(marker)) continue;
    if (marker == 0xD9 || marker == 0xDA) break;  // EOI, or a scan before any frame header
    if (n - p < 3) break;
    if (IsFrameHeader(marker)) return bytes[p + 2];
    const size_t length = LoadBE16(bytes.data() + p);
    if (length < 2 || length > n - p) break;
    p += length;
  }
  return 0;
}

int JpegPrecisionFromAttributes(const EncodedFrame& frame) {
  int precision = frame.m_BitsStored == 10 ? frame.m_BitsAllocated : frame.m_BitsStored;
  if (frame.m_JpegLossless && precision > 8) precision = 16;
  return precision;
}

bool JpegDecodeBuffer(std::span<const uint8_t> bytes, int precision, const EncodedFrame& frame, uint8_t* out) {
  if ((precision >= 1 && precision <= 8) || precision == 24 || precision == 32)
    return JpegDecodeBuffer8(bytes, frame, out);
  if (precision >= 9 && precision <= 12) return JpegDecodeBuffer12(bytes, frame, out);
  if (precision >= 13 && precision <= 16) return JpegDecodeBuffer16(bytes, frame, out);
  return false;
}

bool DecodeJpeg(const EncodedFrame& frame, uint8_t* out) {
  std::vector<uint8_t> storage;
  const std::span<const uint8_t> bytes = ContiguousFrameBytes(frame, storage);
  int precision = JpegFramePrecision(bytes);
  if (precision == 0) precision = JpegPrecisionFromAttributes(frame);
  return JpegDecodeBuffer(bytes, precision, frame, out);
}
