#include "imaging/FrameAccess.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dicom/Dicom.h"
#include "imaging/FrameDecoders.h"
#include "imaging/FrameFragments.h"
#include "imaging/GreyPipeline.h"
#include "platform/ByteOrder.h"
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

bool IsGreyOrPalette(const CTagArray& file) {
  return file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor();
}

// Colour of three samples of 16 or 32 bits: shown as 24-bit colour, each sample brought to
// 8 bits.
bool IsWideColour(const CTagArray& file) {
  return file.m_SamplesPerPixel == 3 && (file.m_BitsAllocated == 16 || file.m_BitsAllocated == 32) &&
         !IsGreyOrPalette(file);
}

// How a byte frame becomes its output: which conversion, how many bytes it reads and writes,
// and whether the samples lie in planes (one after another, n bytes each) or interleaved.
// Grey and palette bytes are copied, or taken apart by their stored bits.
enum class Colour8 { Copy, Stored, Interleave3, YbrFull, YbrFull422, YbrPartial422, YbrIct, Argb, Cmyk };

struct Rule8 {
  Colour8 colour = Colour8::Copy;
  uint64_t inBytes = 0;
  uint64_t outBytes = 0;
  bool planar = false;
  StoredBits bits;  // of Stored
};

// The rule for samples of `bits` bits allocated (8, or 32 for native 32-bit data).
bool ChooseRule8(const CTagArray& file, int bits, uint64_t n, Rule8& rule) {
  // Decoders deliver interleaved samples; only native frames can be planar.
  const bool planar = UsesNativeFrames(file) && file.m_PlanarConfiguration == 1;
  auto use = [&](Colour8 colour, uint64_t in, uint64_t out, bool planes, StoredBits stored = {}) {
    rule = {colour, in, out, planes, stored};
    return true;
  };
  auto asRgb = [&] { return use(planar ? Colour8::Interleave3 : Colour8::Copy, 3 * n, 3 * n, planar); };
  auto asGrey = [&] {
    const StoredBits stored = StoredBitsOf(file, 8);
    return use(stored.FillsContainer(8) ? Colour8::Copy : Colour8::Stored, n, n, false, stored);
  };
  if (bits == 32) return use(Colour8::Copy, 4 * n, 4 * n, false);
  if (bits != 8) return false;
  const bool grey = IsGreyOrPalette(file);
  if (file.IsJPEGLossy() || file.IsJPEGLossless()) {
    if (grey) return asGrey();
    // The lossy process has given red, green, blue already; the lossless one the samples as coded.
    if (file.IsRGB() || file.IsYBRFull422() || file.IsYBRPartial422() || (file.IsYBRFull() && file.IsJPEGLossy()))
      return asRgb();
    if (file.IsYBRFull()) return use(Colour8::YbrFull, 3 * n, 3 * n, false);
    return false;
  }
  if (file.IsJPEG2000Lossless() || file.IsJPEG2000Lossy()) return grey ? asGrey() : asRgb();
  const uint64_t pairs = 4 * ((n + 1) / 2);  // 4:2:2 data: Y1, Y2, Cb, Cr for every two pixels
  if (file.IsRGB()) return asRgb();
  if (file.IsARGB()) return use(Colour8::Argb, 4 * n, 4 * n, planar);
  if (file.IsYBRFull()) return use(Colour8::YbrFull, 3 * n, 3 * n, planar);
  if (file.IsYBRFull422()) return use(Colour8::YbrFull422, pairs, 3 * n, false);
  if (file.IsYBRPartial422()) return use(Colour8::YbrPartial422, pairs, 3 * n, false);
  if (file.IsYBRICT()) return use(Colour8::YbrIct, 3 * n, 3 * n, planar);
  if (file.IsCMYK()) return use(Colour8::Cmyk, 4 * n, 4 * n, planar);
  return grey ? asGrey() : false;
}

// Cut toward zero, held within 0..255.
uint8_t ToByte(double value) {
  if (!(value > 0)) return 0;
  return value >= 255 ? 255 : static_cast<uint8_t>(value);
}

// Full-range YCbCr (chroma already centred on 0) to red, green, blue.
void StoreYcbcr(double y, double cb, double cr, uint8_t* rgb) {
  rgb[0] = ToByte(y + 1.402 * cr);
  rgb[1] = ToByte(y - 0.34414 * cb - 0.71414 * cr);
  rgb[2] = ToByte(y + 1.772 * cb);
}

// Partial-range YCbCr (luma less 16, chroma centred on 0) to red, green, blue: the inverse of
// the matrix of PS3.3 C.7.6.3.1.2 (Y = 0.2568 R + 0.5041 G + 0.0979 B + 16, ...), so that
// Y 16..235 spans 0..255.
void StoreYcbcrPartial(double y, double cb, double cr, uint8_t* rgb) {
  rgb[0] = ToByte(1.164415 * y - 0.000095 * cb + 1.596002 * cr);
  rgb[1] = ToByte(1.164415 * y - 0.391725 * cb - 0.813013 * cr);
  rgb[2] = ToByte(1.164415 * y + 2.017291 * cb - 0.000135 * cr);
}

void ApplyRule8(const Rule8& rule, const uint8_t* in, uint64_t n, uint8_t* out) {
  const unsigned samples = rule.colour == Colour8::Argb || rule.colour == Colour8::Cmyk ? 4 : 3;
  auto sample = [&](uint64_t i, unsigned k) { return rule.planar ? in[k * n + i] : in[samples * i + k]; };
  switch (rule.colour) {
    case Colour8::Copy: memcpy(out, in, rule.outBytes); return;
    case Colour8::Stored:
      for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rule.bits.Value(in[i]));
      return;
    case Colour8::Interleave3:
      for (uint64_t i = 0; i < n; ++i)
        for (unsigned k = 0; k < 3; ++k) out[3 * i + k] = sample(i, k);
      return;
    case Colour8::Argb:
      for (uint64_t i = 0; i < n; ++i) {
        for (unsigned k = 0; k < 3; ++k) out[4 * i + k] = sample(i, k + 1);
        out[4 * i + 3] = sample(i, 0);
      }
      return;
    case Colour8::Cmyk:
      for (uint64_t i = 0; i < n; ++i) {
        const int black = sample(i, 3);
        for (unsigned k = 0; k < 3; ++k) out[4 * i + k] = static_cast<uint8_t>(255 - sample(i, k) - black);
        out[4 * i + 3] = 0;
      }
      return;
    case Colour8::YbrFull:
      for (uint64_t i = 0; i < n; ++i)
        StoreYcbcr(sample(i, 0), sample(i, 1) - 128.0, sample(i, 2) - 128.0, out + 3 * i);
      return;
    case Colour8::YbrIct:
      for (uint64_t i = 0; i < n; ++i) {
        // Planes carry signed samples; interleaved data are read as unsigned bytes.
        auto value = [&](unsigned k) {
          const uint8_t byte = sample(i, k);
          return rule.planar ? static_cast<double>(static_cast<int8_t>(byte)) : static_cast<double>(byte);
        };
        StoreYcbcr(value(0), value(1), value(2), out + 3 * i);
      }
      return;
    case Colour8::YbrFull422:
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* pair = in + 4 * (i / 2);
        StoreYcbcr(pair[i % 2], pair[2] - 128.0, pair[3] - 128.0, out + 3 * i);
      }
      return;
    case Colour8::YbrPartial422:
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* pair = in + 4 * (i / 2);
        StoreYcbcrPartial(pair[i % 2] - 16.0, pair[2] - 128.0, pair[3] - 128.0, out + 3 * i);
      }
      return;
  }
}

// The rows x columns 16-bit samples of a frame into `out`, each taken out of its container by
// its stored bits; false when the bytes are too few or bits allocated has no rule. Packed 12-bit
// samples begin at bit `bitOffset` of `in`.
bool Samples16Into(const CTagArray& file, const uint8_t* in, uint64_t size, uint64_t bitOffset, uint8_t* out) {
  const uint64_t n = PixelCount(file);
  const bool packed12 = file.m_BitsAllocated == 12 && UsesNativeFrames(file);
  const StoredBits stored = StoredBitsOf(file, file.m_BitsAllocated);
  auto sample = [&](uint32_t raw) { return static_cast<uint16_t>(stored.Value(raw)); };
  if (file.m_BitsAllocated == 8) {
    if (size < n) return false;
    for (uint64_t i = 0; i < n; ++i) StoreLE16(out + 2 * i, sample(in[i]));
    return true;
  }
  if (packed12) {
    // The samples follow one another 12 bits at a time, the least significant bits first:
    // every three bytes b0, b1, b2 hold b0 + 256 (b1 mod 16) and b1 div 16 + 16 b2. A frame
    // after one of an odd pixel count begins in the middle of a byte.
    if (size > UINT64_MAX / 8 || bitOffset % 4 != 0 || bitOffset > 8 * size || n > (8 * size - bitOffset) / 12)
      return false;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t bit = bitOffset + 12 * i;
      // The sample's 12 bits lie in these two bytes, at bit 0 or 4.
      const uint16_t pair = static_cast<uint16_t>(in[bit / 8] | in[bit / 8 + 1] << 8);
      StoreLE16(out + 2 * i, sample(pair >> (bit % 8) & 0x0FFF));
    }
    return true;
  }
  if (file.m_BitsAllocated != 12 && file.m_BitsAllocated != 16) return false;
  if (size < 2 * n) return false;
  if (stored.FillsContainer(16)) {
    memcpy(out, in, 2 * n);
    return true;
  }
  for (uint64_t i = 0; i < n; ++i) StoreLE16(out + 2 * i, sample(LoadLE16(in + 2 * i)));
  return true;
}

// A copy of a native 32-bit frame into `out` (rows x columns x 4 bytes), its bytes as they are.
bool Frame32Into(const CDicomFile& file, uint32_t frame, uint8_t* out) {
  const CDicomTag7FE0* pixels = NativePixelData(file);
  const uint64_t bytes = 4 * PixelCount(file);
  if (file.m_BitsAllocated != 32 || !pixels || frame >= pixels->m_Frames.size() ||
      frame >= pixels->m_FrameLengths.size() || !pixels->m_Frames[frame] || pixels->m_FrameLengths[frame] < bytes)
    return false;
  memcpy(out, pixels->m_Frames[frame].get(), bytes);
  return true;
}

HeapBytes AllocateBytes(uint64_t size) {
  if (size == 0 || size > SIZE_MAX / 2) return nullptr;
  return HeapBytes(static_cast<uint8_t*>(malloc(size)));
}

// The samples of a colour frame of 16 or 32 bits allocated, in their own order, each brought
// to 8 bits: the top 8 of its stored bits (StoredBits; colour samples are unsigned).
HeapBytes TopStoredBits(const CTagArray& file, const uint8_t* in, uint64_t size, uint64_t& count) {
  const unsigned sampleBytes = file.m_BitsAllocated == 32 ? 4 : 2;
  const StoredBits stored = StoredBitsOf(file, 8 * sampleBytes);
  const int bits = std::popcount(stored.mask);
  count = size / sampleBytes;
  HeapBytes out = AllocateBytes(count);
  if (!out) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t raw = sampleBytes == 4 ? LoadLE32(in + 4 * i) : LoadLE16(in + 2 * i);
    const uint32_t value = raw >> stored.shift & stored.mask;
    out.get()[i] = static_cast<uint8_t>(bits > 8 ? value >> (bits - 8) : value << (8 - bits));
  }
  return out;
}

// A frame's bytes as the byte rules read them, and their rule.
struct Bytes8 {
  const uint8_t* bytes = nullptr;
  HeapBytes reduced;  // the samples of 16- or 32-bit colour brought to 8 bits
  Rule8 rule;
};

// The bytes as they are, or those of 16- or 32-bit colour brought to 8 bits; false when the
// rules have none for the object or the bytes are fewer than its rule reads.
bool ReadBytes8(const CTagArray& file, const uint8_t* in, uint64_t size, Bytes8& out) {
  if (!IsWideColour(file)) {
    out.bytes = in;
    return ChooseRule8(file, file.m_BitsAllocated, PixelCount(file), out.rule) && size >= out.rule.inBytes;
  }
  uint64_t count = 0;
  out.reduced = TopStoredBits(file, in, size, count);
  out.bytes = out.reduced.get();
  return out.bytes && ChooseRule8(file, 8, PixelCount(file), out.rule) && count >= out.rule.inBytes;
}

// Samples are little endian, as this machine's own numbers.
static_assert(std::endian::native == std::endian::little);

template <typename Sample>
void ScanValues(const uint8_t* samples, uint64_t count, bool padded, int64_t padding, int64_t& low, int64_t& high) {
  int64_t lo = low, hi = high;
  for (uint64_t i = 0; i < count; ++i) {
    Sample v;
    memcpy(&v, samples + sizeof(Sample) * i, sizeof(Sample));
    if (padded && v == static_cast<Sample>(padding)) continue;
    lo = std::min<int64_t>(lo, v);
    hi = std::max<int64_t>(hi, v);
  }
  low = lo, high = hi;
}

// The range of the samples counted; a frame whose every sample is the padding value has the
// range 0..0.
int64_t StoreRange(int64_t low, int64_t high, int64_t& maximum, int64_t& minimum) {
  if (low > high) low = high = 0;
  minimum = low;
  maximum = high;
  return maximum;
}

// One colour's 8-bit values of the pixel values 0 .. count - 1: the entry each value maps to,
// from the first mapped value on (PS3.3 C.7.6.3.1.5); zeros when the colour has no table.
std::vector<uint8_t> PaletteTable(const CPixelModule& pixels, PaletteColor color, uint32_t count) {
  std::vector<uint8_t> table(count, 0);
  const HeapBytes lut = pixels.GetPaletteLut8(color);
  for (uint32_t v = 0; lut && v < count; ++v)
    table[v] = lut.get()[pixels.PaletteEntryIndex(color, static_cast<int32_t>(v))];
  return table;
}

// The 256-entry palette of 8-bit PALETTE COLOR frames: entry i for pixel value i.
void PaletteEntries8(const CPixelModule& pixels, uint8_t entries[1024]) {
  memset(entries, 0, 1024);
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint8_t> table = PaletteTable(pixels, static_cast<PaletteColor>(c), 256);
    for (uint32_t i = 0; i < 256; ++i) entries[4 * i + c] = table[i];
  }
}

// How many pixel values a 16-bit palette frame tells apart: up to the last that maps to its own
// entry (every value above takes the last entry); 0 when red has no entries.
uint32_t PaletteValueCount(const CPixelModule& pixels) {
  if (pixels.m_Palette[static_cast<int>(PaletteColor::Red)].m_EntryCount == 0) return 0;
  int64_t count = 0;
  for (const PaletteLut& lut : pixels.m_Palette)
    count = std::max<int64_t>(count, std::max<int64_t>(lut.m_FirstMapped, 0) + lut.m_EntryCount);
  return static_cast<uint32_t>(std::min<int64_t>(count, 65536));
}

std::unique_ptr<MCImage> ByteFrame(CDicomFile& file, const FrameBytes& source, int depth) {
  const uint64_t n = PixelCount(file);
  Bytes8 in;
  if (!ReadBytes8(file, source.bytes, source.size, in) || in.rule.outBytes != n * static_cast<uint64_t>(depth / 8))
    return nullptr;
  ImageBlock block = NewImageBlock(file.m_Columns, file.m_Rows, depth, depth == 8 ? 256 : 0, false);
  if (!block) return nullptr;
  ApplyRule8(in.rule, in.bytes, n, block->Pixels());
  SetDefaultWindow(file, 255, 0);
  const ImageKind kind = depth == 8 ? ImageKind::Palette8 : depth == 24 ? ImageKind::Rgb24 : ImageKind::Color32;
  SetFrameHeader(*block, kind, false, 0, 255, file.m_WindowCenter, file.m_WindowWidth);
  return std::make_unique<MCImage>(std::move(block));
}

// Rows x columns 16-bit samples in a new buffer (Samples16Into).
HeapBytes Samples16(const CTagArray& file, const uint8_t* in, uint64_t size, uint64_t bitOffset, uint64_t& byteCount) {
  byteCount = 0;
  const uint64_t n = PixelCount(file);
  if (!in || n > UINT64_MAX / 4) return nullptr;
  HeapBytes out = AllocateBytes(2 * n);
  if (!out || !Samples16Into(file, in, size, bitOffset, out.get())) return nullptr;
  byteCount = 2 * n;
  return out;
}

std::unique_ptr<MCImage> PaletteFrame16(CDicomFile& file, const FrameBytes& source) {
  uint64_t size = 0;
  const HeapBytes samples = Samples16(file, source.bytes, source.size, source.bitOffset, size);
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
  int64_t maximum, minimum;
  bool isSigned;
  ScanMinMax16(file, block->Pixels(), block->m_PixelByteCount, maximum, minimum, isSigned);
  SetDefaultWindow(file, maximum, minimum);
  SetFrameHeader(*block, ImageKind::Gray16, isSigned, minimum, maximum, file.m_WindowCenter, file.m_WindowWidth);
  return std::make_unique<MCImage>(std::move(block));
}

// The 32-bit grey samples of a frame, taken out of their containers by their stored bits.
void Samples32Into(const CTagArray& file, const uint8_t* in, uint64_t n, uint8_t* out) {
  const StoredBits stored = StoredBitsOf(file, 32);
  if (stored.FillsContainer(32)) {
    memcpy(out, in, 4 * n);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) StoreLE32(out + 4 * i, static_cast<uint32_t>(stored.Value(LoadLE32(in + 4 * i))));
}

// A 32-bit grey frame of rows x columns samples: its value range (taken after the frame's own
// copy of the samples is held to the stated pixel values) and the default window it sets.
std::unique_ptr<MCImage> Grey32Frame(CDicomFile& file, const FrameBytes& source) {
  ImageBlock block = NewImageBlock(file.m_Columns, file.m_Rows, 32, 0, false);
  if (!block || source.size < block->m_PixelByteCount) return nullptr;
  Samples32Into(file, source.bytes, PixelCount(*block), block->Pixels());
  int64_t maximum, minimum;
  bool isSigned;
  ScanMinMax32(file, block->Pixels(), block->m_PixelByteCount, maximum, minimum, isSigned);
  SetDefaultWindow(file, maximum, minimum);
  SetFrameHeader(*block, ImageKind::Gray32, isSigned, minimum, maximum, file.m_WindowCenter, file.m_WindowWidth);
  return std::make_unique<MCImage>(std::move(block));
}

// Every empty slot of a native 32-bit grey object, one frame after the other.
bool DecodeGrey32Frames(CDicomFile& file, uint32_t frame) {
  for (size_t i = 0; i < file.m_DecodedFrames.size(); ++i) {
    if (file.m_DecodedFrames[i]) continue;  // callers may hold it
    FrameBytes source;
    if (!ReadFrameBytes(file, static_cast<uint32_t>(i), source)) continue;
    std::unique_ptr<MCImage> image = Grey32Frame(file, source);
    if (!image) continue;
    image->GetBuffer()->m_Inverted = file.IsMonochrome1() ? 1 : 0;
    file.m_DecodedFrames[i] = std::move(image);
  }
  return file.m_DecodedFrames[frame] != nullptr;
}

}  // namespace

bool UsesNativeFrames(const CPixelModule& pixels) {
  return EqualsNoCaseAscii(pixels.m_CompressionName, L"NONE") || EqualsNoCaseAscii(pixels.m_CompressionName, L"UNKNOWN");
}

int FrameOutputDepth(const CTagArray& file) {
  if (file.m_BitsAllocated == 12) return 16;
  if (IsWideColour(file)) return 24;
  if (file.m_BitsAllocated != 8) return file.m_BitsAllocated;
  // 8-bit frames hold 0..255; signed grey values get the 16-bit frames of signed data.
  if ((file.IsMonochrome1() || file.IsMonochrome2()) && file.m_PixelRepresentation > 0) return 16;
  if (IsGreyOrPalette(file)) return 8;
  return file.IsARGB() || file.IsCMYK() ? 32 : 24;
}

StoredBits StoredBitsOf(const CPixelModule& pixels, int containerBits) {
  const int container = containerBits >= 1 && containerBits <= 32 ? containerBits : 32;
  int stored = pixels.m_BitsStored, high = pixels.m_HighBit;
  if (stored < 1 || stored > container || high < stored - 1 || high >= container) {
    stored = container;
    high = container - 1;
  }
  StoredBits bits;
  bits.shift = static_cast<unsigned>(high + 1 - stored);
  bits.mask = stored == 32 ? UINT32_MAX : (uint32_t{1} << stored) - 1;
  bits.signBit = pixels.m_PixelRepresentation > 0 ? uint32_t{1} << (stored - 1) : 0;
  return bits;
}

bool StoredPaddingValue(const CDicomHeader& file, int64_t& value) {
  int32_t padding = 0;
  if (!file.GetPixelPaddingValue(padding)) return false;
  // The attribute holds a sample value, not a container: it takes the samples' width and sign,
  // not their place in the container.
  StoredBits bits = StoredBitsOf(file, file.m_BitsAllocated);
  bits.shift = 0;
  value = bits.Value(static_cast<uint32_t>(padding));
  return true;
}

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
  if (native && grey32) return DecodeGrey32Frames(file, frame);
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

void SetDefaultWindow(CDicomHeader& file, int64_t maximum, int64_t minimum) {
  std::lock_guard<std::recursive_mutex> lock(file.m_ObjectLock);
  int64_t centre = minimum + (maximum - minimum) / 2, width = maximum - minimum + 1;
  VoiWindow stated;
  double statedCentre = 0;
  const ModalityStep modality = ModalityStepOf(&file);
  // Decimal windows of scaled data (PET, MR: slope 0.001, window 1.5/1.2) come back to whole
  // stored values only after the rescale is undone.
  if (StatedWindow(file, stated) && modality.Stored(stated.centre, statedCentre)) {
    centre = CutTowardZero(statedCentre);
    width = CutTowardZero(stated.width / std::fabs(modality.slope));
  }
  file.m_WindowCenter = centre;
  file.m_WindowWidth = width;
}

HeapBytes ConvertFrame8(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t& byteCount) {
  byteCount = 0;
  Bytes8 in;
  if (!frame || !ReadBytes8(file, frame, frameSize, in)) return nullptr;
  HeapBytes out = AllocateBytes(in.rule.outBytes);
  if (!out) return nullptr;
  ApplyRule8(in.rule, in.bytes, PixelCount(file), out.get());
  byteCount = in.rule.outBytes;
  return out;
}

HeapBytes ConvertFrame16(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t& byteCount) {
  return Samples16(file, frame, frameSize, 0, byteCount);
}

HeapBytes CopyFrame32(const CDicomFile& file, uint32_t frame, uint64_t& byteCount) {
  byteCount = 0;
  const uint64_t n = PixelCount(file);
  if (n > UINT64_MAX / 8) return nullptr;
  HeapBytes out = AllocateBytes(4 * n);
  if (!out || !Frame32Into(file, frame, out.get())) return nullptr;
  byteCount = 4 * n;
  return out;
}

int64_t ScanMinMax16(const CDicomHeader& file, const uint8_t* samples, uint64_t byteCount, int64_t& maximum,
                     int64_t& minimum, bool& isSigned) {
  isSigned = file.m_PixelRepresentation > 0;
  int64_t padding = 0;
  const bool padded = StoredPaddingValue(file, padding);
  int64_t low = 268435455, high = -268435455;
  if (isSigned)
    ScanValues<int16_t>(samples, byteCount / 2, padded, padding, low, high);
  else
    ScanValues<uint16_t>(samples, byteCount / 2, padded, padding, low, high);
  return StoreRange(low, high, maximum, minimum);
}

int64_t ScanMinMax32(const CDicomHeader& file, uint8_t* samples, uint64_t byteCount, int64_t& maximum,
                     int64_t& minimum, bool& isSigned) {
  isSigned = file.m_PixelRepresentation > 0;
  const uint64_t count = byteCount / 4;
  int64_t padding = 0;
  int32_t smallest = 0, largest = 0;
  const bool padded = StoredPaddingValue(file, padding);
  if (!padded && file.GetSmallestPixelValue(smallest) && file.GetLargestPixelValue(largest) &&
      (smallest != 0 || largest != 0)) {
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* p = samples + 4 * i;
      const uint32_t raw = LoadLE32(p);
      const int64_t value = isSigned ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
      StoreLE32(p, static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(value, smallest), largest)));
    }
  }
  int64_t low = isSigned ? 268435455 : int64_t{UINT32_MAX}, high = isSigned ? -268435455 : 0;
  if (isSigned)
    ScanValues<int32_t>(samples, count, padded, padding, low, high);
  else
    ScanValues<uint32_t>(samples, count, padded, padding, low, high);
  return StoreRange(low, high, maximum, minimum);
}
