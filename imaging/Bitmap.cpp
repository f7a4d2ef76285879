/*
 * Reads the fields of a packed DIB straight from its little-endian header bytes and works out its
 * layout from them: row stride, colour table size, where the rows start and the whole block size.
 * AllocDib24 builds a 24-bit block that the same readers then describe. MCBitmap fills such a
 * block from top-down rows and finds its rows again through GetDibBitsOffset, so the readers and
 * the allocator have to agree on the layout.
 */
#include "imaging/Bitmap.h"

#include <cstring>
#include <new>

#include "platform/ByteOrder.h"

namespace {

enum class DibHeaderKind { None, Core, Info };

// A core header is recognised only when its size field is exactly 12. An info header needs a size
// of 40 or more, and the span must hold all of its bytes, so later reads at fixed offsets stay
// inside the block.
DibHeaderKind HeaderKind(std::span<const uint8_t> dib) {
  if (dib.size() < 4) return DibHeaderKind::None;
  const uint32_t size = LoadLE32(dib.data());
  if (size == kBitmapCoreHeaderSize && dib.size() >= kBitmapCoreHeaderSize) return DibHeaderKind::Core;
  if (size >= kBitmapInfoHeaderSize && dib.size() >= size) return DibHeaderKind::Info;
  return DibHeaderKind::None;
}

// Core headers have no compression field, so they count as BI_RGB.
uint32_t Compression(std::span<const uint8_t> dib) {
  return HeaderKind(dib) == DibHeaderKind::Info ? LoadLE32(dib.data() + 16) : kBiRgb;
}

// Clears the low two bits after adding 3, for example 15 becomes 18 and then 16.
uint64_t RoundUpTo4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

uint64_t Stride24(uint64_t width) { return RoundUpTo4(3 * width); }

}  // namespace

uint32_t GetDibHeaderSize(std::span<const uint8_t> dib) {
  return HeaderKind(dib) == DibHeaderKind::None ? 0 : LoadLE32(dib.data());
}

int64_t GetDibWidth(std::span<const uint8_t> dib) {
  switch (HeaderKind(dib)) {
    case DibHeaderKind::Core: return LoadLE16(dib.data() + 4);
    case DibHeaderKind::Info: return static_cast<int32_t>(LoadLE32(dib.data() + 4));
    case DibHeaderKind::None: break;
  }
  return 0;
}

int64_t GetDibHeight(std::span<const uint8_t> dib) {
  switch (HeaderKind(dib)) {
    case DibHeaderKind::Core: return LoadLE16(dib.data() + 6);
    case DibHeaderKind::Info: return static_cast<int32_t>(LoadLE32(dib.data() + 8));
    case DibHeaderKind::None: break;
  }
  return 0;
}

uint32_t GetDibBitCount(std::span<const uint8_t> dib) {
  switch (HeaderKind(dib)) {
    case DibHeaderKind::Core: return LoadLE16(dib.data() + 10);
    case DibHeaderKind::Info: return LoadLE16(dib.data() + 14);
    case DibHeaderKind::None: break;
  }
  return 0;
}

uint64_t GetDibStride(std::span<const uint8_t> dib) {
  const int64_t width = GetDibWidth(dib);
  if (width < 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width);
  switch (GetDibBitCount(dib)) {
    // Two pixels per byte, with an odd width rounded up: a width of 5 needs 3 bytes, padded to 4.
    case 4: return RoundUpTo4((w + 1) / 2);
    case 8: return RoundUpTo4(w);
    case 16: return RoundUpTo4(2 * w);
    case 24: return Stride24(w);
    // Four bytes per pixel is always a multiple of 4, so no padding is added.
    case 32: return 4 * w;
    default: return 0;
  }
}

uint64_t GetDibColorTableSize(std::span<const uint8_t> dib) {
  const uint32_t bitCount = GetDibBitCount(dib);
  switch (HeaderKind(dib)) {
    case DibHeaderKind::Core:
      // Core colour tables hold 3-byte entries, one for every value the bit count allows: 8 bits
      // gives 768 bytes.
      return bitCount < 16 ? 3 * (uint64_t{1} << bitCount) : 0;
    case DibHeaderKind::Info: {
      const uint32_t colorsUsed = LoadLE32(dib.data() + 32);
      // A non-zero colours-used field decides the table length, whatever the bit count. Otherwise
      // an 8-bit info block gets 256 four-byte entries, 1024 bytes.
      if (colorsUsed != 0) return 4 * uint64_t{colorsUsed};
      return bitCount < 16 ? 4 * (uint64_t{1} << bitCount) : 0;
    }
    case DibHeaderKind::None: break;
  }
  return 0;
}

uint64_t GetDibBitsOffset(std::span<const uint8_t> dib) {
  if (HeaderKind(dib) == DibHeaderKind::None) return 0;
  const uint64_t masks = Compression(dib) == kBiBitfields ? 12 : 0;
  return GetDibHeaderSize(dib) + GetDibColorTableSize(dib) + masks;
}

uint64_t GetDibByteSize(std::span<const uint8_t> dib) {
  if (HeaderKind(dib) == DibHeaderKind::None) return 0;
  const int64_t height = GetDibHeight(dib);
  // A negative height marks top-down rows, so only its magnitude counts rows.
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
  // Width and height are at most 32 bits and the stride at most 4 x width, so this stays
  // well inside 64 bits.
  return GetDibBitsOffset(dib) + rows * GetDibStride(dib);
}

DibBlock AllocDib24(int32_t width, int32_t height) {
  DibBlock block;
  if (width < 0 || height < 0) return block;
  // Rows are padded to 4 bytes, so a 5 x 2 image takes 40 + 2 x 16 = 72 bytes.
  const uint64_t size = kBitmapInfoHeaderSize + uint64_t(height) * Stride24(uint64_t(width));
  // The 64-bit size is checked before new[], where a 32-bit size_t could not hold it.
  if (size > SIZE_MAX) return block;
  block.bytes.reset(new (std::nothrow) uint8_t[size]);
  if (!block.bytes) return block;
  block.size = size;
  uint8_t* h = block.bytes.get();
  // Fields not stored below stay zero, which leaves the image size, resolution and colour counts
  // at 0.
  std::memset(h, 0, kBitmapInfoHeaderSize);
  StoreLE32(h + 0, kBitmapInfoHeaderSize);
  StoreLE32(h + 4, static_cast<uint32_t>(width));
  StoreLE32(h + 8, static_cast<uint32_t>(height));
  StoreLE16(h + 12, 1);
  StoreLE16(h + 14, 24);
  StoreLE32(h + 16, kBiRgb);
  return block;
}

MCBitmap::MCBitmap(const uint8_t* topDownBgrRows, int32_t width, int32_t height, size_t sourceStride) {
  if (!topDownBgrRows || width < 0 || height < 0) return;
  const uint64_t rowBytes = 3 * uint64_t(width);
  if (sourceStride < rowBytes) return;
  DibBlock block = AllocDib24(width, height);
  if (!block.bytes) return;
  const std::span<const uint8_t> dib(block.bytes.get(), block.size);
  const uint64_t stride = GetDibStride(dib);
  uint8_t* bits = block.bytes.get() + GetDibBitsOffset(dib);
  // Both layouts keep blue, green, red per pixel; only the row order turns round.
  for (int32_t i = 0; i < height; ++i) {
    // A positive height makes the rows bottom-up, so source row i lands in stored row height - 1 -
    // i: with 3 rows, the first source row is stored last.
    uint8_t* target = bits + uint64_t(height - 1 - i) * stride;
    std::memcpy(target, topDownBgrRows + uint64_t(i) * sourceStride, rowBytes);
    // The padding bytes at the end of each row are zeroed, since AllocDib24 leaves the rows
    // uninitialised.
    std::memset(target + rowBytes, 0, stride - rowBytes);
  }
  m_Dib = std::move(block.bytes);
  m_DibSize = block.size;
}

uint8_t* MCBitmap::GetBits() const {
  if (!m_Dib) return nullptr;
  return m_Dib.get() + GetDibBitsOffset(GetDib());
}
