/*
 * Turns decoded frames into the native, uncompressed pixel data element of a DICOM data set. The
 * encoder's constructor writes the photometric interpretation for the samples per pixel and picks
 * a builder for the file's kind. AddFrames runs that builder: each frame is brought to the
 * builder's depth by a Prepare function, resized to the data set's columns and rows, laid out by a
 * Lay function into a new buffer, and appended to the element. Palette frames use their own loop
 * and then get colour lookup tables. Attach hands the element to the file; if AddFrames failed,
 * the element has been dropped and Attach returns false.
 */
#include "imaging/NativePixelData.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/GreyPipeline.h"
#include "imaging/Resampling.h"
#include "platform/ByteOrder.h"
#include "platform/Memory.h"

namespace {

// Brings a frame of the data set to a builder's depth: its own buffer when it has that depth
// already, else a converted one kept in `work`; null when it cannot.
using Prepare = const ImageBuffer* (*)(const CDicomFile& file, const MCImage& frame, ImageBlock& work);
// Lays a prepared frame of columns x rows pixels out as `length` bytes of samples.
using Lay = bool (*)(const CDicomFile& file, const ImageBuffer& frame, uint8_t* out, uint32_t length);

// Keeps the new block in `work` so it outlives this call, and returns its buffer; the caller's
// frame is laid out from it before `work` is destroyed.
const ImageBuffer* Converted(ImageBlock& work, ImageBlock converted) {
  work = std::move(converted);
  return work.get();
}

// The levels a grey frame of the data set is written at: those the view shows it at (the same
// pipeline, VOI LUT included), inverted for a MONOCHROME1 frame unless the samples written are
// themselves shown inverted.
GreyPipeline ShownLevels(const CDicomFile& file, const ImageBuffer& frame, bool samplesShownInverted) {
  // The inversion flag is true when exactly one of the frame's inversion and the written samples'
  // inversion holds. For example, an inverted frame written as MONOCHROME1 samples is not inverted
  // again, because the view inverts those samples itself.
  return GreyPipelineOf(&file, frame, (frame.m_Inverted != 0) != samplesShownInverted, file.HasVOILUT(), 0);
}

// Appends one buffer per frame: converted, resampled to the data set's size when it differs,
// and laid out. Stops once the element holds the data set's frame count.
bool BuildFrames(const CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData,
                 uint64_t length, Prepare prepare, Lay lay) {
  // Frame lengths are stored as uint32_t, so zero and larger lengths are refused.
  if (length == 0 || length > UINT32_MAX) return false;
  for (MCImage* frame : frames) {
    // This counts frames already in the element, so frames beyond the data set's frame count are
    // ignored.
    if (pixelData.m_Frames.size() >= file.m_FrameCount) break;
    // One null or empty frame fails the whole build; AddFrames then discards everything appended
    // so far.
    if (!frame || frame->IsEmpty()) return false;
    HeapBytes bytes = NewFrameBuffer(static_cast<uint32_t>(length));
    if (!bytes) return false;
    ImageBlock work;
    const ImageBuffer* ready = prepare(file, *frame, work);
    // The resized block replaces the converted one in `work`. A failed resize gives null, which
    // the next check rejects.
    if (ready && (ready->m_Width != file.m_Columns || ready->m_Height != file.m_Rows))
      ready = Converted(work, ResizeImageBuffer(ready, file.m_Columns, file.m_Rows));
    if (!ready || !lay(file, *ready, bytes.get(), static_cast<uint32_t>(length))) return false;
    pixelData.m_Frames.push_back(std::move(bytes));
    pixelData.m_FrameLengths.push_back(static_cast<uint32_t>(length));
  }
  return true;
}

// Copies the first `count` bytes of every `step`-byte pixel into the new buffer's pixels of
// `targetStep` bytes (the rest of each stays zero).
ImageBlock RepackBytes(const ImageBuffer& source, ImageBlock image, uint32_t step, uint32_t targetStep,
                       uint32_t count) {
  if (!image) return nullptr;
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  // For example, step 4, targetStep 3 and count 3 copy bytes 0 to 2 of each four-byte pixel and
  // drop the fourth.
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i) memcpy(q + targetStep * i, p + step * i, count);
  UpdateImageMinMax(*image);
  return image;
}

const ImageBuffer* ToRgb(const CDicomFile& file, const MCImage& frame, ImageBlock& work) {
  const ImageBuffer& buffer = *frame.GetBuffer();
  switch (buffer.m_BitsPerPixel) {
    case 8: return Converted(work, ConvertImage8To24(buffer));
    // Grey levels pass through the shown pipeline without the MONOCHROME1 adjustment, so RGB
    // output shows what the view shows.
    case 16: return Converted(work, ConvertImage16To24(buffer, ShownLevels(file, buffer, false)));
    case 24: return &buffer;
    case 32:
      if (buffer.m_Kind == ImageKind::Gray32)
        return Converted(work, ConvertImageGray32To24(buffer, ShownLevels(file, buffer, false)));
      // A 32-bit colour pixel keeps its first three bytes.
      return Converted(work, RepackBytes(buffer, AllocImage24(buffer.m_Width, buffer.m_Height), 4, 3, 3));
    default: return nullptr;
  }
}

const ImageBuffer* ToColor32(const CDicomFile& file, const MCImage& frame, ImageBlock& work) {
  const ImageBuffer& buffer = *frame.GetBuffer();
  switch (buffer.m_BitsPerPixel) {
    case 8: return Converted(work, ConvertImage8To32(buffer));
    case 16: return Converted(work, frame.ConvertImage16To32(ShownLevels(file, buffer, false)));
    // Each three-byte pixel fills the first three bytes of a four-byte pixel.
    case 24: return Converted(work, RepackBytes(buffer, AllocImage32(buffer.m_Width, buffer.m_Height), 3, 4, 3));
    case 32: return &buffer;
    default: return nullptr;
  }
}

const ImageBuffer* ToGrey8(const CDicomFile& file, const MCImage& frame, ImageBlock& work) {
  const ImageBuffer& buffer = *frame.GetBuffer();
  switch (buffer.m_BitsPerPixel) {
    case 8: return &buffer;
    // Passing IsMonochrome1 keeps an inverted frame from being inverted twice when the output is
    // itself MONOCHROME1.
    case 16: return Converted(work, frame.ConvertImage16To8(ShownLevels(file, buffer, file.IsMonochrome1())));
    case 24: {
      // Colour goes first to grey and then to 8 bits; if the first step fails, the result is null.
      const ImageBlock grey = ConvertImageColorToGray(buffer);
      return Converted(work, grey ? ConvertImageToGray8(*grey) : nullptr);
    }
    case 32: return Converted(work, QuantizeImageTo8(buffer));
    default: return nullptr;
  }
}

// Signed 8-bit grey: its frames hold the samples as 16-bit values, laid out by LayLowBytes.
const ImageBuffer* ToSignedGrey8(const CDicomFile& file, const MCImage& frame, ImageBlock& work) {
  const ImageBuffer& buffer = *frame.GetBuffer();
  // Signed 16-bit grey is kept as it is, so that LayLowBytes can take one byte of each value.
  if (buffer.m_BitsPerPixel == 16 && buffer.m_Kind == ImageKind::Gray16 && buffer.m_Signed) return &buffer;
  return ToGrey8(file, frame, work);
}

const ImageBuffer* ToGrey16(const CDicomFile&, const MCImage& frame, ImageBlock& work) {
  const ImageBuffer& buffer = *frame.GetBuffer();
  switch (buffer.m_BitsPerPixel) {
    case 8: return Converted(work, ConvertImage8To16(buffer));
    case 16: return &buffer;
    case 24: return Converted(work, ConvertImage24To16(buffer));
    case 32: return Converted(work, ConvertImage32To16(buffer));
    default: return nullptr;
  }
}

// Only frames that are already 32-bit pass; any other depth fails the build.
const ImageBuffer* AsHeld32(const CDicomFile&, const MCImage& frame, ImageBlock&) {
  const ImageBuffer* buffer = frame.GetBuffer();
  return buffer->m_BitsPerPixel == 32 ? buffer : nullptr;
}

// Samples in the order `order` names the frame's bytes, interleaved (planar configuration 0)
// or one plane per sample.
template <size_t kSamples>
bool LayColour(const CDicomFile& file, const ImageBuffer& frame, uint8_t* out, const uint8_t (&order)[kSamples]) {
  const uint32_t step = frame.m_BitsPerPixel / 8;
  const uint64_t n = PixelCount(file);
  const uint8_t* p = frame.Pixels();
  // With three samples and two pixels, interleaved output is R0 G0 B0 R1 G1 B1, and planar output
  // is R0 R1 G0 G1 B0 B1.
  if (file.m_PlanarConfiguration == 0) {
    for (uint64_t i = 0; i < n; ++i)
      for (size_t k = 0; k < kSamples; ++k) out[kSamples * i + k] = p[step * i + order[k]];
  } else {
    for (size_t k = 0; k < kSamples; ++k)
      for (uint64_t i = 0; i < n; ++i) out[k * n + i] = p[step * i + order[k]];
  }
  return true;
}

bool LayRgb(const CDicomFile& file, const ImageBuffer& frame, uint8_t* out, uint32_t) {
  static constexpr uint8_t kOrder[] = {0, 1, 2};
  if (file.m_PlanarConfiguration == 0) {
    // Interleaved RGB is already the layout of a 24-bit buffer, so the whole buffer is copied at
    // once.
    memcpy(out, frame.Pixels(), frame.m_PixelByteCount);
    return true;
  }
  return LayColour(file, frame, out, kOrder);
}

bool LayArgb(const CDicomFile& file, const ImageBuffer& frame, uint8_t* out, uint32_t) {
  // Byte 3 of each 32-bit pixel is written first, followed by bytes 0, 1 and 2.
  static constexpr uint8_t kOrder[] = {3, 0, 1, 2};
  return LayColour(file, frame, out, kOrder);
}

// The first `length` bytes of the frame's pixels, which must hold that many.
bool LayAsHeld(const CDicomFile&, const ImageBuffer& frame, uint8_t* out, uint32_t length) {
  if (frame.m_PixelByteCount < length) return false;
  memcpy(out, frame.Pixels(), length);
  return true;
}

// The low byte of every 16-bit value (a signed 8-bit sample's two's complement); the bytes of
// an 8-bit frame as they are.
bool LayLowBytes(const CDicomFile& file, const ImageBuffer& frame, uint8_t* out, uint32_t length) {
  if (frame.m_BitsPerPixel != 16) return LayAsHeld(file, frame, out, length);
  // Each output byte takes one pixel, so the frame needs at least `length` pixels.
  if (PixelCount(frame) < length) return false;
  for (uint32_t i = 0; i < length; ++i) out[i] = frame.Pixels()[2 * size_t{i}];
  return true;
}

// 12-bit values packed in pairs: p0, p1 give p0 & 0xFF, (p0 >> 8 & 0x0F) | (p1 & 0x0F) << 4,
// p1 >> 4 & 0xFF; the length (rounded down) leaves an odd last pixel only its low byte.
bool LayPacked12(const CDicomFile&, const ImageBuffer& frame, uint8_t* out, uint32_t length) {
  const uint8_t* p = frame.Pixels();
  const uint64_t n = PixelCount(frame);
  uint64_t at = 0;
  // For example, p0 = 0xABC and p1 = 0x123 give the bytes 0xBC, 0x3A and 0x12.
  for (uint64_t i = 0; i + 1 < n; i += 2, at += 3) {
    const uint16_t p0 = LoadLE16(p + 2 * i), p1 = LoadLE16(p + 2 * i + 2);
    out[at] = static_cast<uint8_t>(p0 & 0xFF);
    out[at + 1] = static_cast<uint8_t>(((p0 >> 8) & 0x0F) | (p1 & 0x0F) << 4);
    out[at + 2] = static_cast<uint8_t>((p1 >> 4) & 0xFF);
  }
  // With three pixels, length is 12 * 3 / 8 = 4 bytes. The pair fills bytes 0 to 2, and byte 3
  // takes the low byte of the last pixel.
  if (n % 2 && at < length) out[at] = static_cast<uint8_t>(LoadLE16(p + 2 * (n - 1)) & 0xFF);
  return true;
}

void StoreText(CDicomFile& file, uint16_t group, uint16_t element, const std::string& text) {
  CDicomTag tag(group, element);
  tag.SetValue(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  // Each photometric text already ends in a space where its length would otherwise be odd.
  tag.PadValue();
  file.SetTag(&tag);
}

// The photometric interpretation written for the samples per pixel; empty for none.
std::string PhotometricFor(const CDicomFile& file) {
  // Zero to two samples are written as palette or grey; more than four give the empty text, and
  // the constructor then chooses no builder.
  switch (file.m_SamplesPerPixel) {
    case 0:
    case 1:
    case 2:
      if (file.IsPaletteColor()) return "PALETTE COLOR ";
      return file.IsMonochrome1() ? "MONOCHROME1 " : "MONOCHROME2 ";
    case 3: return "RGB ";
    case 4: return "ARGB";
    default: return std::string();
  }
}

// The number of entries of a palette frame's palette; 0 for a frame without one.
uint32_t PaletteEntryCount(const ImageBuffer& frame) {
  // An 8-bit frame's indices cover 256 entries; 16-bit palette kinds report their own count.
  if (frame.m_BitsPerPixel == 8) return 256;
  return IsPaletteKind16(frame) ? frame.m_PaletteEntries : 0;
}

}  // namespace

HeapBytes NewFrameBuffer(uint32_t length) {
  HeapBytes frame(static_cast<uint8_t*>(AllocateRegionBlock(length)));
  if (frame) PrefaultForWriting(frame.get(), length);
  return frame;
}

void SetNumberOfFrames(CDicomFile& file, uint32_t count) {
  // Writes Number of Frames (0028,0008) as decimal text and keeps the count at which BuildFrames
  // stops.
  StoreText(file, 0x0028, 0x0008, std::to_string(count));
  file.m_FrameCount = count;
}

bool BuildNativeRgbFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData) {
  // RGB output takes 3 bytes per pixel and is refused above 8 bits allocated.
  if (file.m_BitsAllocated > 8) return false;
  return BuildFrames(file, frames, pixelData, 3 * PixelCount(file), ToRgb, LayRgb);
}

bool BuildNativeArgbFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData) {
  return BuildFrames(file, frames, pixelData, 4 * PixelCount(file), ToColor32, LayArgb);
}

bool BuildNativeMonochromeFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData) {
  // A negative bit count is clamped to 0, which gives length 0, and BuildFrames refuses that. For
  // example, 12 bits over 3 pixels gives 4 bytes, matching LayPacked12.
  const uint64_t length = static_cast<uint64_t>(std::max<int16_t>(file.m_BitsAllocated, 0)) * PixelCount(file) / 8;
  switch (file.m_BitsAllocated) {
    case 8:
      // A positive pixel representation means signed samples.
      if (file.m_PixelRepresentation > 0)
        return BuildFrames(file, frames, pixelData, length, ToSignedGrey8, LayLowBytes);
      return BuildFrames(file, frames, pixelData, length, ToGrey8, LayAsHeld);
    case 12: return BuildFrames(file, frames, pixelData, length, ToGrey16, LayPacked12);
    case 16: return BuildFrames(file, frames, pixelData, length, ToGrey16, LayAsHeld);
    case 32: return BuildFrames(file, frames, pixelData, length, AsHeld32, LayAsHeld);
    default: return false;
  }
}

bool BuildNativePaletteFrames(CDicomFile& file, const std::vector<MCImage*>& frames, CDicomTag7FE0& pixelData) {
  const uint64_t samples = file.m_SamplesPerPixel > 1 ? static_cast<uint64_t>(file.m_SamplesPerPixel) : 1;
  const uint64_t bits = file.m_BitsAllocated > 0 ? static_cast<uint64_t>(file.m_BitsAllocated) : 0;
  // A product below 8 bits would give a zero-byte frame. For example, 8 bits, one sample and
  // 512x512 pixels give 262144 bytes.
  const uint64_t product = bits * samples * PixelCount(file);
  if (product < 8 || product / 8 > UINT32_MAX) return false;
  const uint32_t length = static_cast<uint32_t>(product / 8);
  for (MCImage* frame : frames) {
    if (pixelData.m_Frames.size() >= file.m_FrameCount) break;
    // Converts the caller's frame in place; a zero result from ConvertToPalette ends the build.
    if (!frame || frame->IsEmpty() || frame->ConvertToPalette(ShownLevels(file, *frame->GetBuffer(), false)) == 0)
      return false;
    if (frame->GetBuffer()->m_Width != file.m_Columns || frame->GetBuffer()->m_Height != file.m_Rows) {
      // Nearest-neighbour resizing keeps every value one of the existing indices rather than a
      // blend of them.
      ImageBlock resized = ResizeImageNearest(*frame->GetBuffer(), file.m_Columns, file.m_Rows);
      if (!resized) return false;
      frame->SetBuffer(std::move(resized));
    }
    HeapBytes bytes = NewFrameBuffer(length);
    if (!bytes || !LayAsHeld(file, *frame->GetBuffer(), bytes.get(), length)) return false;
    pixelData.m_Frames.push_back(std::move(bytes));
    pixelData.m_FrameLengths.push_back(length);
  }
  // The tables come from the first frame only; with no frames, the null frame makes this return
  // false.
  return AddPaletteColorLuts(file, frames.empty() ? nullptr : frames.front());
}

bool AddPaletteColorLuts(CDicomFile& file, const MCImage* frame) {
  if (!frame || frame->IsEmpty()) return false;
  if (file.FindTag(0x0028, 0x1201)) return true;  // a copy of a palette object keeps its own
  if (!file.IsPaletteColor()) return false;
  const ImageBuffer& buffer = *frame->GetBuffer();
  // Entry counts above 65536 are capped at 65536.
  const uint32_t entries = std::min<uint32_t>(PaletteEntryCount(buffer), 65536);
  if (entries == 0) return false;
  for (uint16_t colour = 0; colour < 3; ++colour) {
    uint32_t count = entries;
    // This is the entry count written into a new descriptor, where 0 stands for 65536; outside 16
    // bits allocated, a 0 becomes 256.
    uint16_t first = entries == 65536 ? 0 : static_cast<uint16_t>(entries);
    if (file.m_BitsAllocated != 16 && first == 0) first = 256;
    bool wordEntries = true;
    const CDicomTag* descriptor = file.FindTag(0x0028, static_cast<uint16_t>(0x1101 + colour));
    // In an existing six-byte descriptor, the third value selects 16-bit entries, and a first
    // value of 0 with 16 bits allocated means 65536 entries. A descriptor of any other nonzero
    // length is kept unchanged, with word entries.
    if (descriptor && descriptor->StoredLength() == 6) {
      const uint8_t* values = descriptor->m_Data.m_Bytes.get();
      wordEntries = LoadLE16(values + 4) == 16;
      if (LoadLE16(values) == 0 && file.m_BitsAllocated == 16) count = 65536;
    } else if (!descriptor || descriptor->StoredLength() == 0) {
      uint8_t values[6];
      // A new descriptor always declares 16 bits per entry.
      StoreLE16(values, first);
      StoreLE16(values + 2, 0);
      StoreLE16(values + 4, 16);
      CDicomTag made(0x0028, static_cast<uint16_t>(0x1101 + colour));
      made.SetValue(values, sizeof values);
      made.PadValue();
      file.SetTag(&made);
    }
    const uint32_t entrySize = wordEntries ? 2 : 1;
    std::vector<uint8_t> data(size_t{count} * entrySize, 0);
    // Each palette byte goes into the last byte of its entry, so a word entry holds it in its high
    // byte: 0x80 becomes the bytes 00 80. Entries past the palette's count stay zero.
    for (uint32_t i = 0; i < count && i < buffer.m_PaletteEntries; ++i)
      data[size_t{i} * entrySize + entrySize - 1] = buffer.Palette()[4 * size_t{i} + colour];
    CDicomTag table(0x0028, static_cast<uint16_t>(0x1201 + colour));
    table.SetVR(wordEntries ? L"OW" : L"OB");
    // If this fails, the tables already set for earlier colours stay in the file.
    if (!table.SetValue(data.data(), static_cast<uint32_t>(data.size()))) return false;
    table.PadValue();
    file.SetTag(&table);
  }
  return true;
}

CNativePixelDataEncoder::CNativePixelDataEncoder(CDicomFile& file) : m_File(file) {
  const std::string photometric = PhotometricFor(file);
  // With no photometric text, no builder or element is made, and AddFrames returns false.
  if (photometric.empty()) return;
  StoreText(file, 0x0028, 0x0004, photometric);
  if (file.IsRGB()) m_Builder = BuildNativeRgbFrames;
  else if (file.IsARGB()) m_Builder = BuildNativeArgbFrames;
  else if (file.IsMonochrome1() || file.IsMonochrome2()) m_Builder = BuildNativeMonochromeFrames;
  else if (file.IsPaletteColor()) m_Builder = BuildNativePaletteFrames;
  // The element exists only when a builder was chosen, so AddFrames can call m_Builder without
  // checking it.
  if (m_Builder) m_PixelData = std::make_unique<CDicomTag7FE0>();
}

bool CNativePixelDataEncoder::AddFrames(const std::vector<MCImage*>& frames) {
  if (!m_PixelData) return false;
  if (m_Builder(m_File, frames, *m_PixelData)) return true;
  m_PixelData.reset();
  return false;
}

bool CNativePixelDataEncoder::Attach() {
  if (!m_PixelData) return false;
  // Pixel data of more than 8 bits allocated is written as OW.
  if (m_File.m_BitsAllocated > 8) m_PixelData->SetVR(L"OW");
  m_PixelData->PadValue();
  // The element is moved into the file, so a second Attach returns false.
  return m_File.AttachTag(std::move(m_PixelData));
}

bool EncodePixelData(CDicomFile& file, const std::vector<MCImage*>& frames) {
  // This check comes first because the constructor already writes the photometric interpretation
  // into the file.
  if (frames.empty()) return false;
  CNativePixelDataEncoder encoder(file);
  return encoder.AddFrames(frames) && encoder.Attach();
}
