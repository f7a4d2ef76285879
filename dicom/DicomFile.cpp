#include "dicom/DicomFile.h"

CDicomFile::CDicomFile(const uint8_t* bytes, uint64_t size, uint64_t maxInflated, ArrivalBuffer* arrival) {
  LoadFromMemory(bytes, size, maxInflated, arrival);
}

CDicomFile::CDicomFile(const CTagArray* source) {
  if (!source) return;
  for (const auto& tag : source->m_Tags)
    if (tag->m_Group != 0x7FE0) AddTag(CopyDicomTag(*tag), true);
  m_FrameCount = 0;
  ReadAttributes(m_Tags);
  m_HasPreamble = source->m_HasPreamble;
  m_ExplicitVR = source->m_ExplicitVR;
  m_LittleEndian = source->m_LittleEndian;
  SetGroupLengthMode(source->m_GroupLengths);
  UpdateEncodingFromTransferSyntax();
  // The window as the source has it now: the default window of a decoded frame may have
  // replaced the one of the elements.
  m_WindowPresent = source->m_WindowPresent;
  m_WindowCenter = source->m_WindowCenter;
  m_WindowWidth = source->m_WindowWidth;
}

CDicomFile::~CDicomFile() { Clear(); }

void CDicomFile::Clear() {
  m_DecodedFrames.clear();
  m_FrameCount = 0;
  CDicomHeader::Clear();
}
