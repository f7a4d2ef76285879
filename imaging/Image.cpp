/*
 * Builds and inspects image blocks. Each block is one allocation holding the ImageBuffer header, a
 * palette of 4-byte entries, and the pixels at a 64-byte aligned offset. NewImageBlock sizes and
 * allocates the block. The AllocImage functions and the MCImage constructors then set its kind,
 * palette, value range and window, using ScanGreyRange, ApplyUnsignedRangeRule and SetFrameHeader.
 * A shared RGB-to-grey table is built once, on demand, by BuildGrayTable.
 */
#include "imaging/Image.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/Memory.h"

// Indexed by (red << 16) | (green << 8) | blue. As static storage it holds zeros until
// BuildGrayTable has run.
uint8_t g_RgbToGrayTable[16777216];

namespace {

// Both the pixel offset and the allocated size are rounded up to a multiple of this.
constexpr uint32_t kRowAlignment = 64;
constexpr uint32_t kPalette8Entries = 256;

std::once_flag g_GrayTableOnce;

// Grey is 0.299 R + 0.587 G + 0.114 B, rounded half up and held at 255. For example, (100, 0, 0)
// gives 29.9 + 0.5, cut to 30. The blue products are worked out once, and each red-green pair's
// sum is worked out once per row of 256.
void FillGrayTable() {
  double blue[256];
  for (int b = 0; b < 256; ++b) blue[b] = 0.114 * b;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      const double redGreen = 0.299 * r + 0.587 * g;
      uint8_t* row = g_RgbToGrayTable + (r << 16) + (g << 8);
      for (int b = 0; b < 256; ++b) {
        const double grey = redGreen + blue[b] + 0.5;
        row[b] = grey >= 255 ? 255 : static_cast<uint8_t>(grey);
      }
    }
  }
}

// Entry i becomes (i, i, i, 0). The cast wraps, so an entry past 255 (as in a 16-bit palette)
// starts again at 0.
void FillGreyRamp(ImageBuffer& buffer) {
  uint8_t* entry = buffer.Palette();
  for (uint32_t i = 0; i < buffer.m_PaletteEntries; ++i, entry += 4) {
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    entry[3] = 0;
  }
}

// True at the first entry whose first three bytes differ. A palette with no entries gives false.
bool HasColorEntry(const ImageBuffer& buffer) {
  const uint8_t* entry = buffer.Palette();
  for (uint32_t i = 0; i < buffer.m_PaletteEntries; ++i, entry += 4)
    if (entry[0] != entry[1] || entry[1] != entry[2]) return true;
  return false;
}

// Samples are little endian, as this machine's own numbers.
static_assert(std::endian::native == std::endian::little);

// The running range is kept in the sample's own type, starting from its ends, and a skipped
// sample counts as a value that changes neither end, so that the loop runs on vector lanes.
template <typename Sample>
bool ScanValues(const uint8_t* samples, uint64_t count, std::optional<int64_t> skipped, int64_t& minimum,
                int64_t& maximum) {
  constexpr Sample kMost = std::numeric_limits<Sample>::max(), kLeast = std::numeric_limits<Sample>::lowest();
  // A value beyond the type's range is no sample's.
  const bool padded = skipped && *skipped >= kLeast && *skipped <= kMost;
  // When nothing is skipped, padded is false, so this placeholder is never compared.
  const Sample padding = padded ? static_cast<Sample>(*skipped) : Sample{0};
  Sample lo = kMost, hi = kLeast;
  for (uint64_t i = 0; i < count; ++i) {
    Sample v;
    memcpy(&v, samples + sizeof(Sample) * i, sizeof(Sample));
    const bool skip = padded && v == padding;
    lo = std::min(lo, skip ? kMost : v);
    hi = std::max(hi, skip ? kLeast : v);
  }
  if (lo > hi) return false;  // no sample, or every one skipped
  minimum = lo;
  maximum = hi;
  return true;
}

}  // namespace

void ApplyUnsignedRangeRule(int64_t& minimum, int64_t& maximum) {
  if (maximum < 255) {
    minimum = 0;
    maximum = 255;
  } else if (maximum == 255 || minimum > maximum) {
    minimum = 0;
  }
}

// A window of 0, 0 stands for none and is replaced by the range window. For example, 0..255 gives
// span 255, width 256 and centre 0 + 127 + 1 = 128.
void SetWindowOrRange(ImageBuffer& buffer, int64_t windowCenter, int64_t windowWidth) {
  if (windowCenter == 0 && windowWidth == 0) {
    const int64_t span = buffer.m_Maximum - buffer.m_Minimum;
    windowWidth = span + 1;
    windowCenter = buffer.m_Minimum + span / 2 + 1;
  }
  buffer.m_WindowCenter = windowCenter;
  buffer.m_WindowWidth = windowWidth;
}

void ImageBufferDeleter::operator()(ImageBuffer* buffer) const { FreeBlock(buffer); }

void BuildGrayTable() { std::call_once(g_GrayTableOnce, FillGrayTable); }

// Returns null for a depth other than 8, 16, 24 or 32, for a pixel size that overflows, or for a
// block whose pixel end passes 32 bits. The header and palette are always zeroed; the pixels are
// zeroed only on request.
ImageBlock NewImageBlock(uint32_t width, uint32_t height, int bits, uint32_t paletteEntries, bool zeroPixels) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  uint64_t pixelBytes;
  // Width x height cannot overflow in 64 bits. Only the multiply by bytes per pixel is checked.
  if (__builtin_mul_overflow(uint64_t{width} * height, static_cast<uint64_t>(bits / 8), &pixelBytes)) return nullptr;
  const uint64_t header = uint64_t{kImagePaletteOffset} + 4 * uint64_t{paletteEntries};
  const uint64_t pixelOffset = (header + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // m_PixelOffset and m_PixelByteCount are 32-bit, so the pixel end must fit in 32 bits.
  if (pixelBytes > UINT32_MAX - pixelOffset) return nullptr;
  const uint64_t size = pixelOffset + pixelBytes;
  const uint64_t allocated = (size + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // Frames are freed and made again as the user browses.
  auto* block = static_cast<uint8_t*>(AllocateFrameBlock(allocated));
  if (!block) return nullptr;
  memset(block, 0, pixelOffset);
  if (zeroPixels) memset(block + pixelOffset, 0, pixelBytes);
  ImageBlock image(reinterpret_cast<ImageBuffer*>(block));
  image->m_Width = width;
  image->m_Height = height;
  image->m_BitsPerPixel = static_cast<uint8_t>(bits);
  image->m_PixelByteCount = static_cast<uint32_t>(pixelBytes);
  image->m_PaletteEntries = paletteEntries;
  image->m_PixelOffset = static_cast<uint32_t>(pixelOffset);
  return image;
}

// isColor is set even for a null buffer, to false.
const uint8_t* GetImagePixels(const ImageBuffer* buffer, bool& isColor) {
  isColor = IsColorImage(buffer);
  return buffer ? buffer->Pixels() : nullptr;
}

// An 8-bit image is colour only when some palette entry is not grey. A 16-bit image is colour only
// for the palette kinds, 24 bits is always colour, and 32 bits is colour unless it is Gray32.
bool IsColorImage(const ImageBuffer* buffer) {
  if (!buffer) return false;
  switch (buffer->m_BitsPerPixel) {
    case 8: return HasColorEntry(*buffer);
    case 16: return IsPaletteKind16(*buffer);
    case 24: return true;
    case 32: return buffer->m_Kind != ImageKind::Gray32;
    default: return false;
  }
}

bool IsPaletteKind16(const ImageBuffer& buffer) {
  return buffer.m_BitsPerPixel == 16 &&
         (buffer.m_Kind == ImageKind::Quantized8 || buffer.m_Kind == ImageKind::Palette16);
}

// Allocates a block of the same geometry and copies the whole source block over it, header
// included. byteSize is 0 on failure.
ImageBlock CopyImageBuffer(const ImageBuffer* buffer, uint32_t& byteSize) {
  byteSize = 0;
  if (!buffer) return nullptr;
  ImageBlock copy = NewImageBlock(buffer->m_Width, buffer->m_Height, buffer->m_BitsPerPixel,
                                  buffer->m_PaletteEntries, false);
  if (!copy) return nullptr;
  memcpy(copy.get(), buffer, buffer->BlockSize());
  byteSize = copy->BlockSize();
  return copy;
}

// A value past the last entry reads the last entry, so 250 in a 100-entry palette reads entry 99.
// An empty palette reads a shared all-zero entry.
const uint8_t* PaletteEntry16(const ImageBuffer& buffer, uint32_t value) {
  static const uint8_t kNoEntry[4] = {};
  if (buffer.m_PaletteEntries == 0) return kNoEntry;
  return buffer.Palette() + 4 * std::min(value, buffer.m_PaletteEntries - 1);
}

ImageBlock AllocImage8(uint32_t width, uint32_t height) {
  // Pixels are zeroed. m_Minimum stays 0 from the zeroed header, so the range is 0..255.
  ImageBlock image = NewImageBlock(width, height, 8, kPalette8Entries, true);
  if (!image) return nullptr;
  image->m_Kind = ImageKind::Palette8;
  FillGreyRamp(*image);
  image->m_PaletteField = kPalette8Entries;
  image->m_WindowCenter = 128;
  image->m_WindowWidth = 256;
  image->m_Maximum = 255;
  return image;
}

ImageBlock AllocImage16(uint32_t width, uint32_t height, uint32_t paletteEntries) {
  // The range and window stay 0 from the zeroed header until a later scan or SetFrameHeader.
  ImageBlock image = NewImageBlock(width, height, 16, paletteEntries, true);
  if (!image) return nullptr;
  image->m_Kind = ImageKind::Gray16;
  image->m_PaletteField = paletteEntries;
  return image;
}

namespace {

// No palette; the pixels are zeroed and the range is 0..255 with window 128, 256.
ImageBlock AllocImageOf(uint32_t width, uint32_t height, int bits, ImageKind kind) {
  ImageBlock image = NewImageBlock(width, height, bits, 0, true);
  if (!image) return nullptr;
  image->m_Kind = kind;
  image->m_WindowCenter = 128;
  image->m_WindowWidth = 256;
  image->m_Maximum = 255;
  return image;
}

}  // namespace

ImageBlock AllocImage24(uint32_t width, uint32_t height) { return AllocImageOf(width, height, 24, ImageKind::Rgb24); }
ImageBlock AllocImage32(uint32_t width, uint32_t height) { return AllocImageOf(width, height, 32, ImageKind::Color32); }
ImageBlock AllocImageGray32(uint32_t width, uint32_t height) {
  return AllocImageOf(width, height, 32, ImageKind::Gray32);
}

// Only 16 and 32 bits are scanned. For any other depth, or when no sample counts, it returns false
// and leaves minimum and maximum as they were.
bool ScanGreyRange(const uint8_t* samples, uint64_t count, int bits, bool isSigned, std::optional<int64_t> skipped,
                   int64_t& minimum, int64_t& maximum) {
  if (bits == 16)
    return isSigned ? ScanValues<int16_t>(samples, count, skipped, minimum, maximum)
                    : ScanValues<uint16_t>(samples, count, skipped, minimum, maximum);
  if (bits == 32)
    return isSigned ? ScanValues<int32_t>(samples, count, skipped, minimum, maximum)
                    : ScanValues<uint32_t>(samples, count, skipped, minimum, maximum);
  return false;
}

// Only a 16-bit image with m_PaletteField 0, or a Gray32 one, is scanned. Every other image gets
// 0..255. A failed scan gives 0..0, which the unsigned rule then widens to 0..255.
void UpdateImageMinMax(ImageBuffer& buffer) {
  int64_t low = 0, high = 255;
  const bool grey16 = buffer.m_BitsPerPixel == 16 && buffer.m_PaletteField == 0;
  const bool grey32 = buffer.m_BitsPerPixel == 32 && buffer.m_Kind == ImageKind::Gray32;
  if (grey16 || grey32) {
    const int bits = buffer.m_BitsPerPixel;
    if (!ScanGreyRange(buffer.Pixels(), buffer.m_PixelByteCount / (bits / 8), bits, buffer.m_Signed != 0,
                       std::nullopt, low, high))
      low = high = 0;
    if (!buffer.m_Signed) ApplyUnsignedRangeRule(low, high);
  }
  buffer.m_Minimum = low;
  buffer.m_Maximum = high;
}

MCImage::MCImage(ImageBlock buffer) { SetBuffer(std::move(buffer)); }

// The grey kinds take the given range, and the range window when both window values are 0. Every
// other kind gets 0..255 and window 128, 256 unless a window is given. Palette8 also has its grey
// ramp rewritten.
void SetFrameHeader(ImageBuffer& buffer, ImageKind kind, bool isSigned, int64_t minimum, int64_t maximum,
                    int64_t windowCenter, int64_t windowWidth) {
  buffer.m_Kind = kind;
  buffer.m_Signed = isSigned ? 1 : 0;
  if (kind == ImageKind::Gray16 || kind == ImageKind::Gray32) {
    buffer.m_Minimum = minimum;
    buffer.m_Maximum = maximum;
    SetWindowOrRange(buffer, windowCenter, windowWidth);
    return;
  }
  if (kind == ImageKind::Palette8) {
    FillGreyRamp(buffer);
    buffer.m_PaletteField = 1024;
  }
  buffer.m_Minimum = 0;
  buffer.m_Maximum = 255;
  const bool noWindow = windowCenter == 0 && windowWidth == 0;
  buffer.m_WindowCenter = noWindow ? 128 : windowCenter;
  buffer.m_WindowWidth = noWindow ? 256 : windowWidth;
}

MCImage::MCImage(const uint8_t* pixels, uint32_t width, uint32_t height, int bits, bool isSigned, int32_t minimum,
                 int32_t maximum, int32_t windowCenter, int32_t windowWidth) {
  // A null pixels pointer leaves the pixels zeroed. Only 8 bits gets a 256-entry palette.
  ImageBlock image = NewImageBlock(width, height, bits, bits == 8 ? kPalette8Entries : 0, !pixels);
  if (!image) return;
  if (pixels) memcpy(image->Pixels(), pixels, image->m_PixelByteCount);
  // Any depth but 8, 16 and 24 is taken as Color32. NewImageBlock has already refused depths
  // outside those four.
  const ImageKind kind = bits == 8    ? ImageKind::Palette8
                         : bits == 16 ? ImageKind::Gray16
                         : bits == 24 ? ImageKind::Rgb24
                                      : ImageKind::Color32;
  int64_t low = minimum, high = maximum;
  if (!isSigned) ApplyUnsignedRangeRule(low, high);
  SetFrameHeader(*image, kind, isSigned, low, high, windowCenter, windowWidth);
  SetBuffer(std::move(image));
}

MCImage::MCImage(const uint8_t* pixels, uint32_t width, uint32_t height, bool isSigned, int32_t minimum,
                 int32_t maximum, int32_t windowCenter, int32_t windowWidth) {
  ImageBlock image = NewImageBlock(width, height, 32, 0, !pixels);
  if (!image) return;
  if (pixels) memcpy(image->Pixels(), pixels, image->m_PixelByteCount);
  int64_t low = minimum, high = maximum;
  if (!isSigned) ApplyUnsignedRangeRule(low, high);
  SetFrameHeader(*image, ImageKind::Gray32, isSigned, low, high, windowCenter, windowWidth);
  SetBuffer(std::move(image));
}

// With entries, the block becomes Palette16, with each entry taken from the three tables. A null
// table gives 0 for that channel, and the fourth byte stays 0 from the zeroed header. Without
// entries, it becomes Gray16, scanned unsigned, then widened by the unsigned rule, with the range
// window.
MCImage::MCImage(const uint8_t* pixels16, uint32_t width, uint32_t height, uint32_t entryCount, const uint8_t* red,
                 const uint8_t* green, const uint8_t* blue) {
  ImageBlock image = NewImageBlock(width, height, 16, entryCount, !pixels16);
  if (!image) return;
  image->m_PaletteField = entryCount;
  if (pixels16) memcpy(image->Pixels(), pixels16, image->m_PixelByteCount);
  if (entryCount > 0) {
    image->m_Kind = ImageKind::Palette16;
    uint8_t* entry = image->Palette();
    for (uint32_t i = 0; i < entryCount; ++i, entry += 4) {
      entry[0] = red ? red[i] : 0;
      entry[1] = green ? green[i] : 0;
      entry[2] = blue ? blue[i] : 0;
    }
    image->m_WindowCenter = 128;
    image->m_WindowWidth = 256;
  } else {
    image->m_Kind = ImageKind::Gray16;
    int64_t low = 0, high = 255;
    if (pixels16) ScanGreyRange(image->Pixels(), PixelCount(*image), 16, false, std::nullopt, low, high);
    ApplyUnsignedRangeRule(low, high);
    image->m_Minimum = low;
    image->m_Maximum = high;
    // The range has just been set, so the 0, 0 window becomes its range window.
    SetWindowOrRange(*image, 0, 0);
  }
  SetBuffer(std::move(image));
}

// The cached size follows the buffer, and is 0 when there is none.
void MCImage::SetBuffer(ImageBlock buffer) {
  m_Buffer = std::move(buffer);
  m_BufferSize = m_Buffer ? m_Buffer->BlockSize() : 0;
}

// At 8 bits, this is true only when some palette entry is not grey. At any other depth, it is true
// only for a 16-bit palette kind.
bool MCImage::HasColorPalette() const {
  if (!m_Buffer) return false;
  if (m_Buffer->m_BitsPerPixel == 8) return HasColorEntry(*m_Buffer);
  return IsPaletteKind16(*m_Buffer);
}
