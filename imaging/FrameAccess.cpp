#include "imaging/FrameAccess.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "dicom/Dicom.h"
#include "imaging/FrameDecoders.h"
#include "imaging/FrameFragments.h"
#include "imaging/FrameSamples.h"
#include "imaging/GreyPipeline.h"
#include "imaging/PixelModule.h"
#include "platform/Text.h"

namespace {

const CDicomTag7FE0* NativePixelData(const CDicomFile& file) {
  return dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
}

// How many frames lie within a value of native Pixel Data that is not cut into frame buffers
// (its frames do not end on a byte, or it is too short for all of them).
uint64_t FramesInWholeValue(const CDicomFile& file, const CDicomTag7FE0& pixels) {
  uint64_t bits = 0;
  return file.NativeFrameBits(bits) && bits != 0 ? uint64_t{pixels.StoredLength()} * 8 / bits : 0;
}

// How many frames the pixel data can hold: its native frames (cut into buffers, or lying
// within the value kept whole), or the frames its fragments make; none without a palette the
// frames can be shown through. A frame count that the data merely claims makes no slots.
size_t FramesHeld(const CDicomFile& file) {
  if (file.m_PaletteUnreadable) return 0;
  if (UsesNativeFrames(file)) {
    const CDicomTag7FE0* native = NativePixelData(file);
    if (!native) return 0;
    if (native->m_Frames.empty()) return std::min<uint64_t>(file.m_FrameCount, FramesInWholeValue(file, *native));
    return native->m_Frames.size();
  }
  return FrameFragmentRanges(file).size();
}

void MakeFrameSlots(CDicomFile& file) {
  const size_t slots = std::min<size_t>(file.m_FrameCount, FramesHeld(file));
  file.m_DecodedFrames.resize(slots);
}

// The bytes of one frame: a native frame buffer of the object, the value of native Pixel Data
// kept whole with the bit where the frame begins in it, or a decoder's output.
struct FrameBytes {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint64_t bitOffset = 0;
  HeapBytes decoded;
};

using FrameDecoder = bool (*)(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&);

FrameDecoder DecoderFor(const std::wstring& compressionName) {
  static const struct {
    const wchar_t* name;
    FrameDecoder decoder;
  } kDecoders[] = {
      {L"JPEG", DecodeJpegFrame},           {L"JPEG Lossless", DecodeJpegFrame},
      {L"JPEG-LS Lossless", DecodeJpegLsFrame}, {L"JPEG-LS Lossy", DecodeJpegLsFrame},
      {L"JPEG2000 Lossless", DecodeJ2kFrame}, {L"JPEG2000 Lossy", DecodeJ2kFrame},
      {L"RLE", DecodeRleFrame},
  };
  for (const auto& entry : kDecoders)
    if (EqualsNoCaseAscii(compressionName, entry.name)) return entry.decoder;
  return nullptr;
}

// A frame of native Pixel Data kept as one value, when the frame lies within the value: a
// frame that does not end on a byte as the whole value and the frame's first bit, any other
// as its own bytes.
bool ReadFrameInWholeValue(const CDicomFile& file, const CDicomTag7FE0& pixels, uint32_t frame, FrameBytes& out) {
  uint64_t bitOffset = 0, frameBits = 0;
  if (frame >= FramesInWholeValue(file, pixels) || !file.NativeFrameBitOffset(frame, bitOffset) ||
      !file.NativeFrameBits(frameBits) || !pixels.m_Data.m_Bytes)
    return false;
  out.bytes = pixels.m_Data.m_Bytes.get();
  out.size = pixels.StoredLength();
  out.bitOffset = bitOffset;
  if (frameBits % 8 == 0) {
    out.bytes += bitOffset / 8;
    out.size = frameBits / 8;
    out.bitOffset = 0;
  }
  return true;
}

bool ReadFrameBytes(const CDicomFile& file, uint32_t frame, FrameBytes& out) {
  if (UsesNativeFrames(file)) {
    const CDicomTag7FE0* pixels = NativePixelData(file);
    if (!pixels) return false;
    if (pixels->m_Frames.empty()) return ReadFrameInWholeValue(file, *pixels, frame, out);
    if (frame >= pixels->m_Frames.size() || frame >= pixels->m_FrameLengths.size()) return false;
    out.bytes = pixels->m_Frames[frame].get();
    out.size = pixels->m_FrameLengths[frame];
    return out.bytes != nullptr;
  }
  const FrameDecoder decoder = DecoderFor(file.m_CompressionName);
  uint64_t size = 0;
  if (!decoder || !decoder(file, frame, out.decoded, size) || !out.decoded) return false;
  out.bytes = out.decoded.get();
  out.size = size;
  return true;
}

std::unique_ptr<MCImage> ByteFrame(CDicomFile& file, const FrameBytes& source, int depth) {
  ImageBlock block = NewImageBlock(file.m_Columns, file.m_Rows, depth, depth == 8 ? 256 : 0, false);
  if (!block || !ConvertFrame8Into(file, source.bytes, source.size, block->m_PixelByteCount, block->Pixels()))
    return nullptr;
  // Grey bytes hold the values of their stored bits, 0..2^BitsStored - 1; other bytes 0..255.
  const int64_t maximum = depth == 8 && !file.IsPaletteColor() ? int64_t{StoredBitsOf(file, 8).mask} : 255;
  SetDefaultWindow(file, maximum, 0);
  const ImageKind kind = depth == 8 ? ImageKind::Palette8 : depth == 24 ? ImageKind::Rgb24 : ImageKind::Color32;
  SetFrameHeader(*block, kind, false, 0, 255, file.m_StoredValueWindowCenter, file.m_StoredValueWindowWidth);
  block->m_Maximum = maximum;  // the header of a byte frame always takes 0..255
  return std::make_unique<MCImage>(std::move(block));
}

std::unique_ptr<MCImage> PaletteFrame16(CDicomFile& file, const FrameBytes& source) {
  uint64_t size = 0;
  const HeapBytes samples = ConvertFrame16(file, source.bytes, source.size, size, source.bitOffset);
  if (!samples) return nullptr;
  SetDefaultWindow(file, 255, 0);
  const uint32_t count = PaletteValueCount(file);
  const std::vector<uint8_t> red = PaletteTable(file, PaletteColor::Red, count);
  const std::vector<uint8_t> green = PaletteTable(file, PaletteColor::Green, count);
  const std::vector<uint8_t> blue = PaletteTable(file, PaletteColor::Blue, count);
  return std::make_unique<MCImage>(samples.get(), file.m_Columns, file.m_Rows, count, red.data(), green.data(),
                                   blue.data());
}

std::unique_ptr<MCImage> SampleFrame(CDicomFile& file, const FrameBytes& source, int depth) {
  // Decoders give 8-bit samples for ARGB and CMYK, too few for a 32-bit frame: no frame.
  if (depth != 16) return nullptr;
  if (file.IsPaletteColor()) return PaletteFrame16(file, source);
  ImageBlock block = NewImageBlock(file.m_Columns, file.m_Rows, 16, 0, false);
  if (!block || !Samples16Into(file, source.bytes, source.size, source.bitOffset, block->Pixels())) return nullptr;
  SetGreyFrameRange(file, *block);
  return std::make_unique<MCImage>(std::move(block));
}

// A 32-bit grey frame of rows x columns samples: its value range and the default window it sets.
std::unique_ptr<MCImage> Grey32Frame(CDicomFile& file, const FrameBytes& source) {
  ImageBlock block = NewImageBlock(file.m_Columns, file.m_Rows, 32, 0, false);
  if (!block || source.size < block->m_PixelByteCount) return nullptr;
  Samples32Into(file, source.bytes, PixelCount(*block), block->Pixels());
  SetGreyFrameRange(file, *block);
  return std::make_unique<MCImage>(std::move(block));
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockFrameSlots(CDicomFile& file) {
  return std::unique_lock<std::recursive_mutex>(file.m_FrameCount > 1 ? g_FrameDecodeMutex : file.m_ObjectLock);
}

MCImage* GetFrame(CDicomFile& file, uint32_t frame) { return HoldFrame(file, frame).get(); }

std::shared_ptr<MCImage> HoldFrame(CDicomFile& file, uint32_t frame) {
  const std::unique_lock<std::recursive_mutex> lock = LockFrameSlots(file);
  if (file.m_DecodedFrames.empty() && file.m_FrameCount != 0) MakeFrameSlots(file);
  if (frame >= file.m_FrameCount || frame >= file.m_DecodedFrames.size()) return nullptr;
  if (!file.m_DecodedFrames[frame]) DecodeFrame(file, frame);
  return file.m_DecodedFrames[frame];
}

bool IsFrameDecoded(CDicomFile& file, uint32_t frame) {
  const std::unique_lock<std::recursive_mutex> lock = LockFrameSlots(file);
  return frame < file.m_DecodedFrames.size() && file.m_DecodedFrames[frame];
}

void ReleaseFrame(CDicomFile& file, uint32_t frame) {
  DecodedFrame released;  // deleted after the lock, when nobody holds it
  const std::unique_lock<std::recursive_mutex> lock = LockFrameSlots(file);
  if (frame < file.m_DecodedFrames.size()) released = std::move(file.m_DecodedFrames[frame]);
}

void ReleaseFrames(CDicomFile& file) {
  std::vector<DecodedFrame> released;
  const std::unique_lock<std::recursive_mutex> lock = LockFrameSlots(file);
  released.swap(file.m_DecodedFrames);
}

bool DecodeFrame(CDicomFile& file, uint32_t frame) {
  if (file.m_DecodedFrames.empty() || file.m_FrameCount == 0 || frame >= file.m_FrameCount ||
      frame >= file.m_DecodedFrames.size())
    return false;
  const int depth = FrameOutputDepth(file);
  const bool native = UsesNativeFrames(file);
  const bool grey32 = depth == 32 && (file.IsMonochrome1() || file.IsMonochrome2());
  FrameBytes source;
  if (!ReadFrameBytes(file, frame, source)) return false;
  std::unique_ptr<MCImage> image;
  if (grey32)
    image = Grey32Frame(file, source);
  else if (depth == 8 || depth == 24 || (native && depth == 32))
    image = ByteFrame(file, source, depth);
  else
    image = SampleFrame(file, source, depth);
  if (!image || image->IsEmpty()) return false;
  image->GetBuffer()->m_Inverted = file.IsMonochrome1() ? 1 : 0;
  if (depth == 8 && file.IsPaletteColor()) {
    uint8_t entries[1024];
    PaletteEntries8(file, entries);
    if (!image->SetPalette(entries)) return false;
  }
  file.m_DecodedFrames[frame] = std::move(image);
  return true;
}
