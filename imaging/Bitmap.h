#pragma once
// A Windows device-independent bitmap (packed DIB) in one heap block: the header, an optional
// colour table or BI_BITFIELDS masks, then the rows bottom-up, each padded to 4 bytes.
// MCBitmap only ever makes 24-bit blocks; the readers below also understand the 12-byte
// BITMAPCOREHEADER and the colour tables of BITMAPINFOHEADER blocks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

constexpr uint32_t kBitmapCoreHeaderSize = 12;
constexpr uint32_t kBitmapInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// Header readers. Each looks only at the bytes it is given: a block too short for its header,
// or with a header size that is neither a core header nor an info header (40 bytes or more),
// reads as no header and gives 0.
uint32_t GetDibHeaderSize(std::span<const uint8_t> dib);
int64_t GetDibWidth(std::span<const uint8_t> dib);
int64_t GetDibHeight(std::span<const uint8_t> dib);  // as stored: positive means bottom-up
uint32_t GetDibBitCount(std::span<const uint8_t> dib);
// The byte length of one row by bit count (4, 8, 16, 24: rounded up to 4 bytes; 32 as it
// is); any other bit count, or a negative width, gives 0.
uint64_t GetDibStride(std::span<const uint8_t> dib);
uint64_t GetDibColorTableSize(std::span<const uint8_t> dib);
// Where the rows start: header + colour table, plus 12 bytes of masks for BI_BITFIELDS.
uint64_t GetDibBitsOffset(std::span<const uint8_t> dib);
// Header, colour table, masks and all rows (the height counted without its sign).
uint64_t GetDibByteSize(std::span<const uint8_t> dib);

struct DibBlock {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
};

// A 24-bit bottom-up DIB of width x height with its BITMAPINFOHEADER written and the rows
// left uninitialised; empty (null bytes) for a negative size, a size whose bytes do not fit
// in memory, or when memory runs out.
DibBlock AllocDib24(int32_t width, int32_t height);

class MCBitmap {
public:
  // An empty bitmap.
  MCBitmap() = default;
  // From top-down rows of blue, green, red bytes (the layout of a 24-bit raster image),
  // sourceStride bytes apart. Empty when the rows are missing, the stride is shorter than a
  // row, or the block cannot be allocated.
  MCBitmap(const uint8_t* topDownBgrRows, int32_t width, int32_t height, size_t sourceStride);
  virtual ~MCBitmap() = default;
  MCBitmap(const MCBitmap&) = delete;
  MCBitmap& operator=(const MCBitmap&) = delete;

  bool IsEmpty() const { return !m_Dib; }
  // The whole block, header first; empty span for an empty bitmap.
  std::span<const uint8_t> GetDib() const { return {m_Dib.get(), static_cast<size_t>(m_DibSize)}; }
  uint64_t GetDibSize() const { return m_DibSize; }
  // The first stored (bottom) row; null for an empty bitmap.
  uint8_t* GetBits() const;

private:
  std::unique_ptr<uint8_t[]> m_Dib;
  uint64_t m_DibSize = 0;
};
