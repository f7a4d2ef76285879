#pragma once
// The process-wide library object of the data set classes.
#include <mutex>

class CDicom {
 public:
  CDicom() = default;
  virtual ~CDicom() = default;
  CDicom(const CDicom&) = delete;
  CDicom& operator=(const CDicom&) = delete;

  // Held for the whole decoding of a frame of an object of more than one frame.
  std::recursive_mutex m_FrameDecodeMutex;
};

extern CDicom g_Dicom;
// The frame-decoding mutex of g_Dicom.
extern std::recursive_mutex& g_FrameDecodeMutex;
