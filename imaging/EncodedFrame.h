#pragma once
// A compressed frame as the codec adapters see it: the few pixel attributes they need and the
// frame's fragments, without the data set around them. The adapters decode into a buffer of
// DecodedFrameSize bytes that the caller has zero-filled: rows x columns pixels of interleaved
// samples, each sample in the little-endian container of its bits allocated.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ByteOrder.h"

class CDicomFile;

struct EncodedFrame {
  uint32_t m_Rows = 0;
  uint32_t m_Columns = 0;
  int m_BitsAllocated = 0;
  int m_BitsStored = 0;
  int m_SamplesPerPixel = 1;      // at least 1
  bool m_JpegLossless = false;    // the object's compression name is "JPEG Lossless"
  bool m_PhotometricRgb = false;  // its Photometric Interpretation is "RGB"
  std::vector<std::span<const uint8_t>> m_Fragments;
};

// The frame of an object with encapsulated Pixel Data as the adapters see it: its pixel
// attributes and its fragments (FrameFragmentBytes). False when the object has no Pixel Data
// or the frame no fragments.
bool ReadEncodedFrame(const CDicomFile& file, uint32_t frame, EncodedFrame& encoded);

// The largest frame the decoders make, in bytes.
constexpr uint64_t kMaxDecodedFrameSize = uint64_t{1} << 30;

// Bytes per sample: 1 for bits allocated 1 to 8, 2 up to 16, 4 up to 32; 0 otherwise.
int SampleBytes(int bitsAllocated);
// rows x columns x samples x SampleBytes; 0 for a frame without pixels, without a sample
// container, or above kMaxDecodedFrameSize.
uint64_t DecodedFrameSize(const EncodedFrame& frame);

// Whether a codestream's image is decoded for the frame and cut to it: an image of at most four
// times the frame's samples. A larger image is no image of this frame, and a small object
// cannot ask for gigabytes of memory.
bool ImageFitsFrame(uint64_t width, uint64_t height, uint64_t components, const EncodedFrame& frame);
// Whether a decoder may make its own image of `bytes` bytes for the frame before cutting it to
// the frame: at most four times DecodedFrameSize. Samples wider than the frame's (16-bit values
// for an 8-bit frame, a codec's 32-bit values) count in full, so a header cannot ask for more
// memory than the object's own frame size allows.
bool ImageBytesFitFrame(uint64_t bytes, const EncodedFrame& frame);

// The frame's bytes in one piece: its only fragment as it is, or the fragments copied one
// after the other into `storage`.
std::span<const uint8_t> ContiguousFrameBytes(const EncodedFrame& frame, std::vector<uint8_t>& storage);

// Writes `count` decoded values, `step` apart in `values`, as sample `sample` of the pixels
// (row, 0) to (row, count - 1) of the frame buffer, each cut to the low bytes of the frame's
// sample container. Nothing lands outside the frame: pixels past its columns, rows past its
// rows and samples past its samples per pixel are dropped.
template <typename Value>
void StoreSamples(const EncodedFrame& frame, uint8_t* out, uint64_t row, int sample, const Value* values,
                  uint64_t count, size_t step) {
  if (row >= frame.m_Rows || sample < 0 || sample >= frame.m_SamplesPerPixel) return;
  const int bytes = SampleBytes(frame.m_BitsAllocated);
  const size_t pixelBytes = static_cast<size_t>(bytes) * static_cast<size_t>(frame.m_SamplesPerPixel);
  uint8_t* target = out + (row * frame.m_Columns) * pixelBytes + static_cast<size_t>(sample * bytes);
  const uint64_t n = std::min<uint64_t>(count, frame.m_Columns);
  for (uint64_t k = 0; k < n; ++k, target += pixelBytes) {
    const auto v = static_cast<uint32_t>(values[k * step]);
    if (bytes == 1) *target = static_cast<uint8_t>(v);
    else if (bytes == 2) StoreLE16(target, static_cast<uint16_t>(v));
    else StoreLE32(target, v);
  }
}
