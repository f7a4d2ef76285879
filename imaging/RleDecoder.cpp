#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/FrameCodecs.h"
#include "platform/ByteOrder.h"

namespace {

constexpr size_t kHeaderSize = 64;  // the segment count and 15 offsets (PS3.5 G.5)
constexpr int kMaxSegments = 15;

// Where the segment at the header offset begins: inside the fragment and after the header, or
// nowhere (the fragment's end) when the offset is missing or points elsewhere.
size_t SegmentBegin(uint32_t offset, size_t fragmentSize) {
  return offset >= kHeaderSize && offset < fragmentSize ? offset : fragmentSize;
}

// The PackBits runs (PS3.5 G.3.1) of one segment, bytes [begin, end) of the fragment: byte j of
// the output goes to out[j x step] while j is below `count`.
void DecodeRleSegment(std::span<const uint8_t> fragment, size_t begin, size_t end, uint8_t* out, size_t count,
                      size_t step) {
  end = std::min(end, fragment.size());
  const uint8_t* bytes = fragment.data();
  size_t p = begin;
  size_t j = 0;
  while (p < end && j < count) {
    const auto control = static_cast<int8_t>(bytes[p]);
    if (control >= 0) {  // a literal run of control + 1 bytes
      const size_t length = static_cast<size_t>(control) + 1;
      if (length >= end - p) break;
      const size_t n = std::min(length, count - j);
      if (step == 1) memcpy(out + j, bytes + p + 1, n);
      else
        for (size_t i = 0; i < n; ++i) out[(j + i) * step] = bytes[p + 1 + i];
      j += length;
      p += length + 1;
    } else if (control != -128) {  // one byte repeated 1 - control times
      if (end - p < 2) break;
      const size_t length = static_cast<size_t>(1 - control);
      const size_t n = std::min(length, count - j);
      const uint8_t value = bytes[p + 1];
      if (step == 1) memset(out + j, value, n);
      else
        for (size_t i = 0; i < n; ++i) out[(j + i) * step] = value;
      j += length;
      p += 2;
    } else {  // -128 is no operation
      ++p;
    }
  }
}

}  // namespace

bool DecodeRle(const EncodedFrame& frame, uint8_t* out) {
  std::vector<uint8_t> storage;
  const std::span<const uint8_t> fragment = ContiguousFrameBytes(frame, storage);
  if (fragment.size() < kHeaderSize) return false;
  uint32_t offsets[16];
  for (size_t i = 0; i < 16; ++i) offsets[i] = LoadLE32(fragment.data() + 4 * i);
  const int bytes = SampleBytes(frame.m_BitsAllocated);
  const int samples = frame.m_SamplesPerPixel;
  const size_t pixels = size_t{frame.m_Rows} * frame.m_Columns;
  if (bytes == 1 && samples == 3 && (offsets[2] == 0 || offsets[3] == 0)) {
    // Colour written as one segment of R, G, B triplets by some encoders.
    DecodeRleSegment(fragment, SegmentBegin(offsets[1], fragment.size()), fragment.size(), out, pixels * 3, 1);
    return true;
  }
  const int segments = samples * bytes;
  if (segments > kMaxSegments) return false;
  for (int k = 0; k < segments; ++k) {
    const size_t begin = SegmentBegin(offsets[k + 1], fragment.size());
    size_t end = fragment.size();
    if (k + 1 < segments && offsets[k + 2] > begin && offsets[k + 2] < end) end = offsets[k + 2];
    // Segment k holds byte k % bytes (most significant first) of sample k / bytes.
    const int sample = k / bytes;
    const int significance = k % bytes;
    uint8_t* first = out + static_cast<size_t>(sample * bytes + (bytes - 1 - significance));
    DecodeRleSegment(fragment, begin, end, first, pixels, static_cast<size_t>(segments));
  }
  return true;
}
