/*
 * Builds a file object either by parsing bytes through LoadFromMemory or by copying the elements
 * of a CTagArray, and clears the decoded frames before the header state on destruction.
 */
#include "dicom/DicomFile.h"

CDicomFile::CDicomFile(const uint8_t* bytes, uint64_t size, uint64_t maxInflated, ArrivalBuffer* arrival) {
  LoadFromMemory(bytes, size, maxInflated, arrival);
}

CDicomFile::CDicomFile(const CTagArray* source) {
  if (!source) return;
  // Group 7FE0 is skipped, so the copy carries no pixel data, which is why its frame count is 0.
  for (const auto& tag : source->m_Tags)
    if (tag->m_Group != 0x7FE0) AddTag(CopyDicomTag(*tag), true);
  m_FrameCount = 0;
  ReadAttributes(m_Tags);
  m_HasPreamble = source->m_HasPreamble;
  m_ExplicitVR = source->m_ExplicitVR;
  m_LittleEndian = source->m_LittleEndian;
  SetGroupLengthMode(source->m_GroupLengths);
  UpdateEncodingFromTransferSyntax();
  // The default window of the source's last decoded frame; the stated one came with the
  // elements.
  m_StoredValueWindowCenter = source->m_StoredValueWindowCenter;
  m_StoredValueWindowWidth = source->m_StoredValueWindowWidth;
}

CDicomFile::~CDicomFile() { Clear(); }

void CDicomFile::Clear() {
  // Decoded frames are dropped before CDicomHeader::Clear releases the elements.
  m_DecodedFrames.clear();
  m_FrameCount = 0;
  CDicomHeader::Clear();
}
