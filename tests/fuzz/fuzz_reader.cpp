// Any bytes as a DICOM stream: the read, and the copy of what it accepted.
#include <cstddef>
#include <cstdint>

#include "dicom/DicomFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDicomFile file(data, size);
  // Whatever happened, the input is forgotten; a failed read leaves nothing behind.
  if (file.m_Input || file.m_InputSize || (file.m_Tags.empty() && (file.m_Rows || file.m_FrameCount)))
    __builtin_trap();
  if (file.m_Tags.empty()) return 0;
  // The copy walks every element; encoded sizes walk the trees the reader built.
  CDicomFile copy(&file);
  for (const auto& tag : copy.m_Tags) copy.EncodedElementSize(*tag);
  if (copy.FindTag(0x7FE0, 0x0010)) __builtin_trap();
  return 0;
}
