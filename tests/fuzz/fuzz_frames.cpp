// Any bytes as a DICOM stream, then every frame through every frame decoder, whatever the
// object's transfer syntax (and the frame past the last one), twice and on the threads the
// program decodes with, and through GetFrame, which takes the decoder of its compression name;
// then every other frame slot through GetFrame (the native frames). The bytes of each decoded
// or native frame also go through ConvertFrame8 and ConvertFrame16, held to the samples the
// attributes define, and the native frames through CopyFrame32.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dicom/DicomFile.h"
#include "imaging/EncodedFrame.h"
#include "imaging/FrameAccess.h"
#include "imaging/FrameDecoders.h"
#include "imaging/FrameFragments.h"
#include "imaging/FrameSamples.h"
#include "platform/ByteOrder.h"

namespace {

// Frames above this take the same paths as small ones, only slower.
constexpr uint64_t kLargestFrameTried = 16 << 20;

// Whether Bits Stored and High Bit describe a sample within a container of `container` bits.
bool AttributesFit(const CPixelModule& pixels, int container) {
  const int stored = pixels.m_BitsStored, high = pixels.m_HighBit;
  return stored >= 1 && stored <= container && high >= stored - 1 && high < container;
}

// The sample a container of `container` bits holds, stated from the attributes as PS3.5 8.1.1
// defines it: the Bits Stored bits that end at High Bit, a two's complement number when signed.
// Attributes that do not fit the container make the whole container the sample.
int64_t SampleOf(const CPixelModule& pixels, uint32_t raw, int container, bool isSigned) {
  const bool fit = AttributesFit(pixels, container);
  const int stored = fit ? pixels.m_BitsStored : container, high = fit ? pixels.m_HighBit : container - 1;
  const uint64_t bits = (uint64_t{raw} >> (high + 1 - stored)) & ((uint64_t{1} << stored) - 1);
  const bool negative = isSigned && (bits >> (stored - 1)) != 0;
  return negative ? static_cast<int64_t>(bits) - (int64_t{1} << stored) : static_cast<int64_t>(bits);
}

// Interleaved RGB of 16 or 32 bits allocated brought to 8 bits: each byte the top 8 of its
// sample's stored bits. The Photometric Interpretation must say RGB: without one, an object of
// more than 8 bits allocated counts as MONOCHROME2 as well as RGB, and is converted as grey.
void CheckWideColour(const CDicomFile& file, const uint8_t* bytes, const uint8_t* converted, uint64_t count) {
  const int container = file.m_BitsAllocated;
  if (!file.FindTag(0x0028, 0x0004) || !file.IsRGB() || file.m_SamplesPerPixel != 3 ||
      file.m_PlanarConfiguration != 0 || (container != 16 && container != 32))
    return;
  const int stored = AttributesFit(file, container) ? file.m_BitsStored : container;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t raw = container == 16 ? LoadLE16(bytes + 2 * i) : LoadLE32(bytes + 4 * i);
    const int64_t sample = SampleOf(file, raw, container, false);
    const int64_t top = stored > 8 ? sample >> (stored - 8) : sample << (8 - stored);
    if (converted[i] != static_cast<uint8_t>(top)) __builtin_trap();
  }
}

// Bytes of a frame brought to 8-bit layouts make 1, 3 or 4 bytes a pixel, grey and palette
// values of 8 bits each the sample its attributes make, wide colour the top 8 bits of each
// sample; brought to 16-bit samples, they make 2 bytes a pixel, each 8- or 16-bit container its
// sample.
void CheckConversions(const CDicomFile& file, const uint8_t* bytes, uint64_t size) {
  const uint64_t pixels = PixelCount(file);
  const bool isSigned = file.m_PixelRepresentation > 0;
  uint64_t count = 0;
  if (const HeapBytes converted = ConvertFrame8(file, bytes, size, count)) {
    if (count != pixels && count != 3 * pixels && count != 4 * pixels) __builtin_trap();
    const bool values =
        file.m_BitsAllocated == 8 && (file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor());
    if (values && count != pixels) __builtin_trap();
    for (uint64_t i = 0; values && i < pixels; ++i)
      if (converted.get()[i] != static_cast<uint8_t>(SampleOf(file, bytes[i], 8, isSigned))) __builtin_trap();
    CheckWideColour(file, bytes, converted.get(), count);
  }
  if (const HeapBytes samples = ConvertFrame16(file, bytes, size, count)) {
    if (count != 2 * pixels) __builtin_trap();
    const int container = file.m_BitsAllocated;
    for (uint64_t i = 0; (container == 8 || container == 16) && i < pixels; ++i) {
      const uint32_t raw = container == 8 ? bytes[i] : LoadLE16(bytes + 2 * i);
      if (LoadLE16(samples.get() + 2 * i) != static_cast<uint16_t>(SampleOf(file, raw, container, isSigned)))
        __builtin_trap();
    }
  }
}

// A native frame of a 32-bit object that holds rows x columns x 4 bytes comes back exactly as
// it is; nothing else comes back.
void CheckCopyFrame32(const CDicomFile& file, const CDicomTag7FE0& pixels, uint32_t frame) {
  uint64_t count = 0;
  const HeapBytes copy = CopyFrame32(file, frame, count);
  const uint64_t size = 4 * PixelCount(file);
  const bool held = frame < pixels.m_Frames.size() && frame < pixels.m_FrameLengths.size() &&
                    pixels.m_Frames[frame] && pixels.m_FrameLengths[frame] >= size;
  if (file.m_BitsAllocated == 32 && held && size > 0 && !copy) __builtin_trap();
  if (copy && (!held || count != size || memcmp(copy.get(), pixels.m_Frames[frame].get(), size) != 0))
    __builtin_trap();
}

// The same frame decoded again gives the same samples: a decoder's threads that race, or
// samples it leaves unwritten, give others.
void CheckDecodesAlike(const CDicomFile& file, uint32_t frame,
                       bool (*decode)(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&), const uint8_t* samples,
                       uint64_t size) {
  HeapBytes again;
  uint64_t againSize = 0;
  if (!decode(file, frame, again, againSize) || againSize != size || memcmp(again.get(), samples, size) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDicomFile file(data, size);
  const CDicomTag* pixelData = file.FindTag(0x7FE0, 0x0010);
  if (!pixelData) return 0;
  const size_t frames = FrameFragmentRanges(file).size();
  for (uint32_t frame = 0; frame <= frames; ++frame) {
    EncodedFrame encoded;
    const bool hasFragments = ReadEncodedFrame(file, frame, encoded);
    const uint64_t expectedSize = DecodedFrameSize(encoded);
    if (expectedSize > kLargestFrameTried) return 0;
    for (auto decode : {DecodeRleFrame, DecodeJpegFrame, DecodeJpegLsFrame, DecodeJ2kFrame}) {
      HeapBytes samples;
      uint64_t samplesSize = 0;
      const bool decoded = decode(file, frame, samples, samplesSize);
      // A frame comes with its buffer of the frame's size, or not at all.
      if (decoded != static_cast<bool>(samples)) __builtin_trap();
      if (decoded && (!hasFragments || samplesSize != expectedSize)) __builtin_trap();
      if (decoded) CheckDecodesAlike(file, frame, decode, samples.get(), samplesSize);
      if (decoded) CheckConversions(file, samples.get(), samplesSize);
    }
    // A frame made of decoded samples has the object's rows and columns.
    const MCImage* image = GetFrame(file, frame);
    if (image && (image->GetBuffer()->m_Width != file.m_Columns || image->GetBuffer()->m_Height != file.m_Rows))
      __builtin_trap();
  }
  const uint64_t pixels = uint64_t{file.m_Rows} * file.m_Columns;
  if (pixels > kLargestFrameTried / 4) return 0;
  const auto* native = dynamic_cast<const CDicomTag7FE0*>(pixelData);
  for (uint32_t frame = 0; frame < file.m_DecodedFrames.size(); ++frame) {
    GetFrame(file, frame);
    if (!native || !UsesNativeFrames(file)) continue;
    CheckCopyFrame32(file, *native, frame);
    if (frame < native->m_Frames.size() && frame < native->m_FrameLengths.size())
      CheckConversions(file, native->m_Frames[frame].get(), native->m_FrameLengths[frame]);
  }
  return 0;
}
