#include "imaging/FrameSamples.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/ByteOrder.h"

namespace {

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

// A copy of a native 32-bit frame into `out` (rows x columns x 4 bytes), its bytes as they are.
bool Frame32Into(const CDicomFile& file, uint32_t frame, uint8_t* out) {
  const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
  const uint64_t bytes = 4 * PixelCount(file);
  if (file.m_BitsAllocated != 32 || !pixels || frame >= pixels->m_Frames.size() ||
      frame >= pixels->m_FrameLengths.size() || !pixels->m_Frames[frame] || pixels->m_FrameLengths[frame] < bytes)
    return false;
  memcpy(out, pixels->m_Frames[frame].get(), bytes);
  return true;
}

}  // namespace

int FrameOutputDepth(const CTagArray& file) {
  if (file.m_BitsAllocated == 12) return 16;
  if (IsWideColour(file)) return 24;
  if (file.m_BitsAllocated != 8) return file.m_BitsAllocated;
  // 8-bit frames hold 0..255; signed grey values get the 16-bit frames of signed data.
  if ((file.IsMonochrome1() || file.IsMonochrome2()) && file.m_PixelRepresentation > 0) return 16;
  if (IsGreyOrPalette(file)) return 8;
  return file.IsARGB() || file.IsCMYK() ? 32 : 24;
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

bool ConvertFrame8Into(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t outBytes,
                       uint8_t* out) {
  Bytes8 in;
  if (!frame || !ReadBytes8(file, frame, frameSize, in) || in.rule.outBytes != outBytes) return false;
  ApplyRule8(in.rule, in.bytes, PixelCount(file), out);
  return true;
}

HeapBytes ConvertFrame16(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t& byteCount,
                         uint64_t bitOffset) {
  byteCount = 0;
  const uint64_t n = PixelCount(file);
  if (!frame || n > UINT64_MAX / 4) return nullptr;
  HeapBytes out = AllocateBytes(2 * n);
  if (!out || !Samples16Into(file, frame, frameSize, bitOffset, out.get())) return nullptr;
  byteCount = 2 * n;
  return out;
}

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

void Samples32Into(const CTagArray& file, const uint8_t* in, uint64_t n, uint8_t* out) {
  const StoredBits stored = StoredBitsOf(file, 32);
  if (stored.FillsContainer(32)) {
    memcpy(out, in, 4 * n);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) StoreLE32(out + 4 * i, static_cast<uint32_t>(stored.Value(LoadLE32(in + 4 * i))));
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
