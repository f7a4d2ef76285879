#pragma once
// A data set read from one DICOM stream, with the frames decoded from it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dicom/DicomHeader.h"

// One decoded frame; made and deleted by the frame decoder.
class MCImage;

// A decoded frame, shared: the object's slot and whoever draws or reads the frame meanwhile,
// so that a frame released from its slot lives on while it is in use. The pointer carries
// the function that deletes it, so that this layer owns frames without knowing the image type.
using DecodedFrame = std::shared_ptr<MCImage>;

class CDicomFile : public CDicomHeader {
 public:
  // Reads the stream (LoadFromMemory); the object exists, empty, when that fails.
  CDicomFile(const uint8_t* bytes, uint64_t size, uint64_t maxInflated = kMaxInflatedDataSet,
             ArrivalBuffer* arrival = nullptr);
  // A copy of the data set without its Pixel Data (group 7FE0) and without frames; a null
  // source gives an empty object.
  explicit CDicomFile(const CTagArray* source);
  ~CDicomFile() override;
  CDicomFile(const CDicomFile&) = delete;
  CDicomFile& operator=(const CDicomFile&) = delete;

  // Deletes the decoded frames and sets the frame count to 0, then empties the data set.
  void Clear();

  // Writes the object as a new Part 10 file at the path (UTF-8 on disk), replacing whatever
  // is there. Palette tables go into the file only for "PALETTE COLOR" objects; the object in
  // memory keeps them. False when the file cannot be created or any byte of it not written
  // (a partly written file is left behind); the object is never emptied by a failure.
  bool SaveAs(const std::wstring& path);

  // One slot per frame, null until the frame is decoded or after it was released. Read and
  // written under the frame lock (FrameAccess.h).
  std::vector<DecodedFrame> m_DecodedFrames;
  bool m_OwnsFrames = true;
};
