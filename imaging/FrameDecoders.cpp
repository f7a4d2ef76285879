#include "imaging/FrameDecoders.h"

#include <cstdlib>

#include "imaging/FrameCodecs.h"

namespace {

using FrameAdapter = bool (*)(const EncodedFrame&, uint8_t*);

// The frame, decoded by the adapter into a zero-filled buffer of its final size. The buffer
// comes from the ordinary heap: it lives only until the frame is built from it.
bool DecodeWith(FrameAdapter adapter, const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size) {
  EncodedFrame encoded;
  if (!ReadEncodedFrame(file, frame, encoded)) return false;
  const uint64_t bytes = DecodedFrameSize(encoded);
  if (bytes == 0) return false;
  HeapBytes buffer(static_cast<uint8_t*>(calloc(1, bytes)));
  if (!buffer || !adapter(encoded, buffer.get())) return false;
  samples = std::move(buffer);
  size = bytes;
  return true;
}

}  // namespace

bool DecodeRleFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size) {
  return DecodeWith(DecodeRle, file, frame, samples, size);
}

bool DecodeJpegFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size) {
  return DecodeWith(DecodeJpeg, file, frame, samples, size);
}

bool DecodeJpegLsFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size) {
  return DecodeWith(DecodeJpegLs, file, frame, samples, size);
}

bool DecodeJ2kFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size) {
  return DecodeWith(DecodeJ2k, file, frame, samples, size);
}
