#pragma once
// Native Pixel Data made again from decoded frames: each frame (an MCImage of any depth and
// size) is brought to the depth and size the data set's pixel attributes say and laid out as
// the data set's samples, one buffer per frame in a new Pixel Data element. The data set is
// expected to have a native transfer syntax.
#include <cstdint>
#include <memory>
#include <vector>

#include "dicom/DicomFile.h"
#include "imaging/Image.h"

// A buffer for a frame or fragment of Pixel Data built in one go with the others of its
// element, uninitialised, from the regions that may take 2 MiB pages. Null when memory runs out.
HeapBytes NewFrameBuffer(uint32_t length);

// Writes Number of Frames (0028,0008) as the decimal count ("7 ", "10"; padded to even length
// with a space) and sets the frame count of the pixel attributes.
void SetNumberOfFrames(CDicomFile& file, uint32_t count);

// Rewrites Photometric Interpretation (0028,0004) from the samples per pixel (0 counts as 1):
// 1 or 2 give "PALETTE COLOR", "MONOCHROME1" or "MONOCHROME2" as the data set is now, 3 "RGB",
// 4 "ARGB"; then lays the frames out (at most the data set's frame count of them) into a new
// Pixel Data element, VR "OW" above 8 bits allocated, which replaces the old one. False, with
// the Pixel Data as it was, for no frames, samples per pixel outside 0..4 (Photometric
// Interpretation is then left alone) or a frame that cannot be laid out. The frames stay the
// caller's; for PALETTE COLOR they are turned into palette frames in place.
bool EncodePixelData(CDicomFile& file, const std::vector<MCImage*>& frames);

// EncodePixelData in runs of frames, so that a caller can free each run as soon as it is laid
// out: the constructor rewrites Photometric Interpretation, AddFrames lays each run out behind
// the runs before it, Attach puts the element into the data set.
class CNativePixelDataEncoder {
 public:
  explicit CNativePixelDataEncoder(CDicomFile& file);
  // False when the frames cannot be laid out; the element is then dropped, and every later call
  // fails.
  bool AddFrames(const std::vector<MCImage*>& frames);
  // Replaces the data set's Pixel Data by the element; false when there is none.
  bool Attach();
  // The element being built (null after a failure or Attach).
  const CDicomTag7FE0* PixelData() const { return m_PixelData.get(); }

 private:
  using Builder = bool (*)(CDicomFile&, const std::vector<MCImage*>&, CDicomTag7FE0&);
  CDicomFile& m_File;
  Builder m_Builder = nullptr;
  std::unique_ptr<CDicomTag7FE0> m_PixelData;
};

// The builders behind EncodePixelData: each appends one buffer per frame (until the element
// holds the data set's frame count) and returns false, at once, when the frame length is 0 or
// does not fit 32 bits, a frame is missing, cannot be converted or resampled to columns x rows,
// or memory runs out. The frames themselves stay as they are, except in the palette builder.
// A grey frame of more than 8 bits that becomes colour, palette indices or 8-bit grey samples
// takes the levels the view shows it at in the data set (its grey pipeline, VOI LUT included);
// a MONOCHROME1 frame's levels are inverted, except as 8-bit samples of a MONOCHROME1 data set.
//
// "RGB": 8-bit samples R, G, B per pixel, or in three planes for planar configuration 1. False
// above 8 bits allocated, which 8-bit samples would contradict.
bool BuildNativeRgbFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData);
// "ARGB": A (the frame's fourth byte), R, G, B per pixel, or four planes for planar
// configuration 1.
bool BuildNativeArgbFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData);
// Grey samples of 8, 12 (pixels packed in pairs into three bytes; an odd last pixel keeps its
// low byte), 16 or 32 bits allocated as held in the frame (signed 8-bit samples as the low
// bytes of the 16-bit frames that hold them); colour frames become grey first.
// False for any other bits allocated and for a frame that is not 32-bit when 32 bits are
// allocated.
bool BuildNativeMonochromeFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData);
// "PALETTE COLOR": every frame is turned into a palette frame in place (MCImage::ConvertToPalette,
// resampled by nearest neighbour when its size differs) and its index values written; then
// AddPaletteColorLuts from the first frame. False when bits allocated x samples x rows x
// columns is below 8 or a frame holds fewer index bytes than a frame of the data set.
bool BuildNativePaletteFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData);

// The palette elements of a PALETTE COLOR data set from a palette frame (8-bit: 256 entries;
// 16-bit palette: its entry count): nothing changes when Red Palette Color Lookup Table Data
// (0028,1201) is there already. Otherwise each colour's descriptor is kept when it has a value
// (a 6-byte one says the entry size: 16 bits when its third value is 16, else 8; its first
// value 0 with 16 bits allocated means 65536 entries) or made as (count, 0, 16); the data get
// the frame's palette byte of that colour per entry, in the high byte of 16-bit entries,
// entries past the frame's palette 0. False for no frame, a frame without a palette, or a data
// set that is not PALETTE COLOR.
bool AddPaletteColorLuts(CDicomFile& file, const MCImage* frame);
