// Any bytes as a DICOM stream, then every frame through every frame decoder, whatever the
// object's transfer syntax (and the frame past the last one), and through GetFrame, which
// takes the decoder of its compression name; then every other frame slot through GetFrame
// (the native frames).
#include <cstddef>
#include <cstdint>

#include "dicom/DicomFile.h"
#include "imaging/EncodedFrame.h"
#include "imaging/FrameAccess.h"
#include "imaging/FrameDecoders.h"
#include "imaging/FrameFragments.h"

namespace {

// Frames above this take the same paths as small ones, only slower.
constexpr uint64_t kLargestFrameTried = 16 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDicomFile file(data, size);
  if (!file.FindTag(0x7FE0, 0x0010)) return 0;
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
    }
    // A frame made of decoded samples has the object's rows and columns.
    const MCImage* image = GetFrame(file, frame);
    if (image && (image->GetBuffer()->m_Width != file.m_Columns || image->GetBuffer()->m_Height != file.m_Rows))
      __builtin_trap();
  }
  const uint64_t pixels = uint64_t{file.m_Rows} * file.m_Columns;
  if (pixels > kLargestFrameTried / 4) return 0;
  for (uint32_t frame = 0; frame < file.m_DecodedFrames.size(); ++frame) GetFrame(file, frame);
  return 0;
}
