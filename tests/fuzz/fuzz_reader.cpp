// Any bytes as a DICOM stream: the read, the copy of what it accepted, its first frames, and
// their grey levels through the data set's LUTs, rescale and windows.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "dicom/DicomFile.h"
#include "imaging/FrameAccess.h"
#include "imaging/GreyPipeline.h"
#include "imaging/Image.h"

namespace {

// Frames of more bytes than this are left out: what their decoding could allocate, not how it
// reads, is what they would test.
constexpr uint64_t kLargestFrame = 16 << 20;

// A grey frame's levels come from its pipeline whatever the tables and numbers hold, and the
// values a level table is built over lie within the frame's range.
void ThroughGreyPipeline(const CDicomFile& file, const ImageBuffer& buffer) {
  if (IsColorImage(&buffer)) return;
  for (const bool useVoiLut : {false, true}) {
    const GreyPipeline pipeline = GreyPipelineOf(&file, buffer, file.IsMonochrome1(), useVoiLut, 0);
    for (const int64_t value : {buffer.m_Minimum, buffer.m_Maximum, (buffer.m_Minimum + buffer.m_Maximum) / 2})
      (void)pipeline(value);
    int64_t first = 0, last = 0;
    pipeline.HeldRange(buffer.m_Minimum, buffer.m_Maximum, first, last);
    if (first > last || first < std::min(buffer.m_Minimum, buffer.m_Maximum) ||
        last > std::max(buffer.m_Minimum, buffer.m_Maximum))
      __builtin_trap();
  }
}

void DecodeFirstFrames(CDicomFile& file) {
  const uint64_t samples = file.m_SamplesPerPixel > 0 ? static_cast<uint64_t>(file.m_SamplesPerPixel) : 1;
  if (uint64_t{file.m_Rows} * file.m_Columns * samples * 4 > kLargestFrame) return;
  for (uint32_t frame = 0; frame < 3 && frame < file.m_FrameCount; ++frame) {
    const MCImage* image = GetFrame(file, frame);
    if (!image) continue;
    // A frame is whole: its pixels are the rows and columns of the object.
    const ImageBuffer* buffer = image->GetBuffer();
    if (!buffer || buffer->m_Width != file.m_Columns || buffer->m_Height != file.m_Rows ||
        buffer->m_PixelByteCount != uint64_t{buffer->m_Width} * buffer->m_Height * (buffer->m_BitsPerPixel / 8))
      __builtin_trap();
    ThroughGreyPipeline(file, *buffer);
  }
  if (file.m_DecodedFrames.size() > file.m_FrameCount) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDicomFile file(data, size);
  // Whatever happened, the input is forgotten; a failed read leaves nothing behind.
  if (file.m_Input || file.m_InputSize || (file.m_Tags.empty() && (file.m_Rows || file.m_FrameCount)))
    __builtin_trap();
  // A read that fails says why (a null buffer is no stream); one that succeeds has nothing to say.
  if (data && file.m_Tags.empty() != (file.m_ReadFailure != ReadFailure::None)) __builtin_trap();
  if (file.m_Tags.empty()) return 0;
  // The copy walks every element; encoded sizes walk the trees the reader built.
  CDicomFile copy(&file);
  for (const auto& tag : copy.m_Tags) copy.EncodedElementSize(*tag);
  if (copy.FindTag(0x7FE0, 0x0010)) __builtin_trap();
  DecodeFirstFrames(file);
  return 0;
}
