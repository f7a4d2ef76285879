/*
 * Turns a file's encapsulated frame into the EncodedFrame the codec adapters use, and gives the
 * size limits that decoded output is checked against. Every size check works in 64 bits, so a
 * large or hostile header makes a check fail instead of overflowing.
 */
#include "imaging/EncodedFrame.h"

#include <algorithm>
#include <cstring>

#include "dicom/DicomFile.h"
#include "imaging/FrameFragments.h"
#include "platform/Text.h"

bool ReadEncodedFrame(const CDicomFile& file, uint32_t frame, EncodedFrame& encoded) {
  encoded.m_Fragments = FrameFragmentBytes(file, frame);
  encoded.m_Rows = file.m_Rows;
  encoded.m_Columns = file.m_Columns;
  encoded.m_BitsAllocated = file.m_BitsAllocated;
  encoded.m_BitsStored = file.m_BitsStored;
  // A missing or zero samples count becomes 1, so the later size products are never zero through
  // this field.
  encoded.m_SamplesPerPixel = file.m_SamplesPerPixel > 1 ? file.m_SamplesPerPixel : 1;
  encoded.m_JpegLossless = EqualsNoCaseAscii(file.m_CompressionName, L"JPEG Lossless");
  encoded.m_PhotometricRgb = file.GetPhotometricInterpretation() == L"RGB";
  // The pixel attributes are filled in even when false is returned.
  return !encoded.m_Fragments.empty();
}

int SampleBytes(int bitsAllocated) {
  if (bitsAllocated < 1 || bitsAllocated > 32) return 0;
  // A bits-allocated value of 12 takes a 2-byte container.
  return bitsAllocated <= 8 ? 1 : bitsAllocated <= 16 ? 2 : 4;
}

uint64_t DecodedFrameSize(const EncodedFrame& frame) {
  const int bytes = SampleBytes(frame.m_BitsAllocated);
  if (bytes == 0 || frame.m_SamplesPerPixel < 1) return 0;
  // At most 2^32 x 2^32 pixels: the product of the pixel count and the pixel size is checked.
  const uint64_t pixels = uint64_t{frame.m_Rows} * frame.m_Columns;
  const uint64_t pixelBytes = static_cast<uint64_t>(bytes) * static_cast<uint64_t>(frame.m_SamplesPerPixel);
  uint64_t size = 0;
  // A 512 x 512 frame of one 16-bit sample gives 524,288 bytes.
  if (__builtin_mul_overflow(pixels, pixelBytes, &size) || size > kMaxDecodedFrameSize) return 0;
  return size;
}

bool ImageFitsFrame(uint64_t width, uint64_t height, uint64_t components, const EncodedFrame& frame) {
  const uint64_t frameSamples =
      uint64_t{frame.m_Rows} * frame.m_Columns * static_cast<uint64_t>(std::max(frame.m_SamplesPerPixel, 1));
  uint64_t samples = 0;
  // A frame of 100 x 100 x 1 accepts an image of 200 x 200 x 1, because 40,000 / 4 is 10,000.
  return !__builtin_mul_overflow(width, height, &samples) && !__builtin_mul_overflow(samples, components, &samples) &&
         samples / 4 <= frameSamples;
}

bool ImageBytesFitFrame(uint64_t bytes, const EncodedFrame& frame) {
  const uint64_t frameBytes = DecodedFrameSize(frame);
  return frameBytes != 0 && bytes / 4 <= frameBytes;
}

std::span<const uint8_t> ContiguousFrameBytes(const EncodedFrame& frame, std::vector<uint8_t>& storage) {
  // A single fragment is returned without copying, and storage stays untouched. A returned span
  // points into the fragments or into storage, so whichever it points into must outlive it.
  if (frame.m_Fragments.size() == 1) return frame.m_Fragments[0];
  size_t total = 0;
  for (const auto& fragment : frame.m_Fragments) total += fragment.size();
  storage.resize(total);
  size_t at = 0;
  for (const auto& fragment : frame.m_Fragments) {
    // memcpy is skipped for empty fragments, whose data pointer may be null.
    if (!fragment.empty()) memcpy(storage.data() + at, fragment.data(), fragment.size());
    at += fragment.size();
  }
  return storage;
}
