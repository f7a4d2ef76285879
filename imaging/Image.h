#pragma once
// A decoded frame in memory: MCImage owns one ImageBuffer, a single heap block that holds the
// frame's header, an optional palette and the pixel rows. The routines below convert buffers
// between depths; each returns a new block (null when memory runs out or the source does not
// fit the routine) and leaves its source unchanged unless it says otherwise.
//
// Layout of a block: the ImageBuffer header at offset 0, the palette behind it (at
// kImagePaletteOffset, 4 bytes per entry: red, green, blue, 0), then the pixel rows top-down
// without gaps between rows, starting at a multiple of 64 bytes (m_PixelOffset). Blocks
// start on a 64-byte boundary, so the rows do too.
//
// Pixel formats by bits per pixel:
//   8   one palette index per pixel (256 palette entries)
//   16  an unsigned or signed (m_Signed) little-endian value; for the palette kinds an
//       unsigned index into m_PaletteEntries entries (PaletteEntry16 reads one safely)
//   24  red, green, blue
//   32  colour (kind Color32): four bytes, red, green, blue first; grey (kind Gray32): an
//       unsigned or signed (m_Signed) little-endian 32-bit value
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct GreyPipeline;

// What the pixels of a buffer are. The values are fixed: they are the frame's kind as the
// rest of the program counts it.
enum class ImageKind : int32_t {
  Palette8 = 0,     // 8-bit with a 256-entry palette (grey ramp or colour palette)
  Quantized8 = 1,   // 8-bit quantised colour (the colour quantiser's result)
  Gray16 = 2,       // 16-bit grey
  Palette16 = 3,    // 16-bit palette colour
  Rgb24 = 4,        // 24-bit red, green, blue
  Color32 = 5,      // 32-bit colour
  Gray32 = 6,       // 32-bit grey
};

// The header at the start of every image block. Width, height, bits per pixel and the
// layout fields are fixed when the block is allocated; the other fields may be changed in
// place.
struct ImageBuffer {
  uint32_t m_Width;           // pixels per row (columns)
  uint32_t m_Height;          // rows
  uint8_t m_BitsPerPixel;     // 8, 16, 24 or 32
  uint8_t m_Inverted;         // 1 for a MONOCHROME1 frame; copies and resamplers carry it over
  uint8_t m_Signed;           // signed samples (meaningful for 16-bit and 32-bit grey)
  uint8_t m_Reserved;         // 0
  ImageKind m_Kind;
  uint32_t m_PixelByteCount;  // width x height x bits / 8
  // The window and the value range, wide enough for every 32-bit value, signed or unsigned.
  int64_t m_WindowCenter;
  int64_t m_WindowWidth;
  int64_t m_Minimum;          // smallest pixel value (may exceed the maximum when no value counted)
  int64_t m_Maximum;          // largest pixel value
  // 16-bit frames: the number of palette entries (0 for grey). 8-bit frames: 1024 when made
  // by an MCImage constructor, 256 when made by AllocImage8; never used for addressing.
  uint32_t m_PaletteField;
  double m_PixelAspect;       // always 0
  // Layout: the entries stored behind the header (256 for 8-bit buffers, m_PaletteField for
  // 16-bit ones, none for 24 and 32 bits) and where the pixel rows start in the block.
  uint32_t m_PaletteEntries;
  uint32_t m_PixelOffset;

  // The palette: m_PaletteEntries entries of 4 bytes (red, green, blue, 0).
  uint8_t* Palette() { return reinterpret_cast<uint8_t*>(this) + kPaletteOffset; }
  const uint8_t* Palette() const { return reinterpret_cast<const uint8_t*>(this) + kPaletteOffset; }
  // The pixel rows, m_PixelByteCount bytes.
  uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(this) + m_PixelOffset; }
  const uint8_t* Pixels() const { return reinterpret_cast<const uint8_t*>(this) + m_PixelOffset; }
  // The byte size of the whole block.
  uint32_t BlockSize() const { return m_PixelOffset + m_PixelByteCount; }

  static constexpr uint32_t kPaletteOffset = 128;
};
static_assert(sizeof(ImageBuffer) <= ImageBuffer::kPaletteOffset);
constexpr uint32_t kImagePaletteOffset = ImageBuffer::kPaletteOffset;

// Width x height, without overflow.
inline uint64_t PixelCount(const ImageBuffer& buffer) { return uint64_t{buffer.m_Width} * buffer.m_Height; }

// The value held within the range of int32_t.
inline int32_t Saturate32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The value cut toward zero and held within +-2^62 (NaN gives 0), which leaves room for the
// sums and differences of window arithmetic.
inline int64_t CutTowardZero(double value) {
  constexpr double kLimit = 4611686018427387904.0;
  if (std::isnan(value)) return 0;
  return static_cast<int64_t>(std::clamp(value, -kLimit, kLimit));
}

struct ImageBufferDeleter {
  void operator()(ImageBuffer* buffer) const;
};
// An owned image block.
using ImageBlock = std::unique_ptr<ImageBuffer, ImageBufferDeleter>;

// The grey of every 24-bit colour, indexed by red x 65536 + green x 256 + blue:
// 0.299 R + 0.587 G + 0.114 B + 0.5 in double precision (the red and green products summed
// first), truncated, held within 0..255. Call BuildGrayTable before reading it.
extern uint8_t g_RgbToGrayTable[16777216];
// Fills g_RgbToGrayTable the first time it is called (any thread; later calls return at once).
void BuildGrayTable();

// A block for a buffer of the depth (8, 16, 24 or 32 bits) with room for `paletteEntries`
// palette entries: the layout fields, width, height, bits and pixel byte count set, every
// other header field and the palette zero, the pixels zero only when asked. Null for another
// depth, a block larger than 4 GiB, or when memory runs out.
ImageBlock NewImageBlock(uint32_t width, uint32_t height, int bits, uint32_t paletteEntries, bool zeroPixels);
// The unsigned range rule of grey frames: a maximum below 255 gives 0..255; a maximum of 255,
// or one below the minimum, gives minimum 0.
void ApplyUnsignedRangeRule(int64_t& minimum, int64_t& maximum);
// Stores the window; 0/0 becomes width = maximum - minimum + 1 and centre =
// minimum + (maximum - minimum) / 2 + 1 of the buffer's range.
void SetWindowOrRange(ImageBuffer& buffer, int64_t windowCenter, int64_t windowWidth);

// The header fields of a frame whose pixels are in place, for the kind Palette8, Gray16,
// Rgb24, Color32 or Gray32 (matching the buffer's depth): Palette8 gets the grey ramp and
// palette field 1024. Gray16 and Gray32: the range as passed (a decoded frame's own; the
// MCImage constructors apply the unsigned range rule first), then the window by
// SetWindowOrRange. The others: range 0..255 and a window of 0/0 becomes 128/256.
void SetFrameHeader(ImageBuffer& buffer, ImageKind kind, bool isSigned, int64_t minimum, int64_t maximum,
                    int64_t windowCenter, int64_t windowWidth);

// Queries
// The pixel rows (null for no buffer); `isColor` by the colour test: a buffer is colour when
// it is 24-bit, 32-bit of any kind but Gray32, 16-bit of kind Quantized8 or Palette16, or
// 8-bit with a palette entry whose red, green and blue are not all equal.
const uint8_t* GetImagePixels(const ImageBuffer* buffer, bool& isColor);
bool IsColorImage(const ImageBuffer* buffer);
// Whether a buffer is 16-bit of kind Quantized8 or Palette16: its values index its palette.
bool IsPaletteKind16(const ImageBuffer& buffer);
// An exact copy of the block and its byte size; null and 0 for no buffer or no memory.
ImageBlock CopyImageBuffer(const ImageBuffer* buffer, uint32_t& byteSize);
// The palette entry (4 bytes) of an unsigned 16-bit value of a 16-bit palette buffer; a
// value at or beyond the entry count takes the last entry, and a buffer without entries gives
// an entry of zeros.
const uint8_t* PaletteEntry16(const ImageBuffer& buffer, uint32_t value);

// Allocators: pixels zero; null when the size does not fit 32 bits or memory runs out.
// Kind Palette8 with a grey-ramp palette, palette field 256, window 128/256, range 0..255.
ImageBlock AllocImage8(uint32_t width, uint32_t height);
// Kind Gray16, unsigned, window 0/0, range 0..0. With palette entries the block has room for
// them (zeroed) and m_PaletteField says how many; the kind stays Gray16 until the caller sets
// it.
ImageBlock AllocImage16(uint32_t width, uint32_t height, uint32_t paletteEntries = 0);
// Kinds Rgb24, Color32 and Gray32; window 128/256, range 0..255.
ImageBlock AllocImage24(uint32_t width, uint32_t height);
ImageBlock AllocImage32(uint32_t width, uint32_t height);
ImageBlock AllocImageGray32(uint32_t width, uint32_t height);

// The smallest and largest of `count` grey samples of `bits` bits (16 or 32, little endian),
// signed or not, over the whole range their type can hold; a sample equal to `skipped`, when
// given, counts as none. False, with `minimum` and `maximum` left as they are, when no sample
// counts.
bool ScanGreyRange(const uint8_t* samples, uint64_t count, int bits, bool isSigned, std::optional<int64_t> skipped,
                   int64_t& minimum, int64_t& maximum);

// Recomputes m_Minimum and m_Maximum in place:
//  - 16-bit with a palette field other than 0, and every 8-, 24- and 32-bit colour buffer:
//    0 and 255;
//  - 16-bit signed: the values' range (ScanGreyRange), no clamping;
//  - 16-bit unsigned: the values' range, then a maximum below 255 gives 0..255, a maximum of
//    255 or one below the minimum gives minimum 0;
//  - 32-bit grey: as 16-bit, with the unsigned rule.
// A buffer without pixels counts as the range 0..0 before the unsigned rule.
void UpdateImageMinMax(ImageBuffer& buffer);

// Converters. Grey values become the levels of their grey pipeline (imaging/GreyPipeline.h),
// the one the view shows them through: each converter of a grey buffer takes it. 16-bit
// palette buffers map each value through its palette entry (PaletteEntry16).
// 8 bits to 16-bit grey: the grey of each palette colour; window 127/256, range 0..255.
ImageBlock ConvertImage8To16(const ImageBuffer& source);
// 8 bits to 24 bits: the palette colours.
ImageBlock ConvertImage8To24(const ImageBuffer& source);
// 8 bits to 32-bit colour: the four bytes of each palette entry.
ImageBlock ConvertImage8To32(const ImageBuffer& source);
// 16 bits to 24 bits: palette colours, or the grey levels.
ImageBlock ConvertImage16To24(const ImageBuffer& source, const GreyPipeline& grey);
// 24 bits and 32-bit colour to 16-bit grey through g_RgbToGrayTable; window 127/256, range
// 0..255.
ImageBlock ConvertImage24To16(const ImageBuffer& source);
ImageBlock ConvertImage32To16(const ImageBuffer& source);
// 32-bit grey to 24 bits: the grey levels.
ImageBlock ConvertImageGray32To24(const ImageBuffer& source, const GreyPipeline& grey);
// 24 bits to 24 bits with the same header: each pixel becomes its grey,
// 0.299 R + 0.587 G + 0.114 B + 0.5 in single precision, truncated, at most 255.
ImageBlock ConvertImageColorToGray(const ImageBuffer& source);
// 24 bits to 8-bit grey (grey ramp) through g_RgbToGrayTable.
ImageBlock ConvertImageToGray8(const ImageBuffer& source);

class MCImage {
 public:
  // An empty object.
  MCImage() = default;
  // Takes the block (null gives an empty object).
  explicit MCImage(ImageBlock buffer);
  // A frame of `bits` (8, 16, 24 or 32) per pixel; the pixels (width x height x bits / 8
  // bytes) are copied, or zero without them. 8 bits: grey ramp, palette field 1024, range
  // 0..255, window 0/0 becomes 128/256. 16 bits (Gray16): unsigned, a maximum below 255
  // gives 0..255, a maximum of 255 or one below the minimum gives minimum 0; signed, the
  // range as passed; then window 0/0 becomes width = maximum - minimum + 1, centre =
  // minimum + (maximum - minimum) / 2 + 1. 24 bits (Rgb24) and 32 bits (Color32): range
  // 0..255, window 0/0 becomes 128/256. Empty for another depth or when memory runs out.
  MCImage(const uint8_t* pixels, uint32_t width, uint32_t height, int bits, bool isSigned, int32_t minimum,
          int32_t maximum, int32_t windowCenter, int32_t windowWidth);
  // A 32-bit grey frame (Gray32), range and window by the 16-bit rules.
  MCImage(const uint8_t* pixels, uint32_t width, uint32_t height, bool isSigned, int32_t minimum, int32_t maximum,
          int32_t windowCenter, int32_t windowWidth);
  // A 16-bit frame with a palette of `entryCount` colours: red, green and blue hold
  // entryCount bytes each (null counts as zeros). With entries: Palette16, window 128/256,
  // range 0..0. Without: Gray16 with the range of the pixels (0..255 without pixels) by the
  // unsigned rule and the window computed from it.
  MCImage(const uint8_t* pixels16, uint32_t width, uint32_t height, uint32_t entryCount, const uint8_t* red,
          const uint8_t* green, const uint8_t* blue);
  virtual ~MCImage() = default;
  MCImage(const MCImage&) = delete;
  MCImage& operator=(const MCImage&) = delete;

  bool IsEmpty() const { return !m_Buffer; }
  ImageBuffer* GetBuffer() const { return m_Buffer.get(); }
  uint32_t GetBufferSize() const { return m_BufferSize; }
  // Installs another block (null empties the object); the old one is freed.
  void SetBuffer(ImageBlock buffer);

  // True for an 8-bit buffer with a palette entry that is not grey and for a 16-bit buffer of
  // kind Quantized8 or Palette16; false otherwise and for an empty object.
  bool HasColorPalette() const;

  // 16 bits to 8-bit grey (grey ramp): palette kinds through the grey of their colours, grey
  // values to their levels.
  ImageBlock ConvertImage16To8(const GreyPipeline& grey) const;
  // 16-bit grey to a 16-bit palette buffer (Palette16, 256-entry grey ramp) whose values are
  // the levels 0..255; window 0/0, range 0..255.
  ImageBlock ConvertImage16ToPalette16(const GreyPipeline& grey) const;
  // 16 bits to 32-bit colour: palette colours with 0 as fourth byte, or the grey levels.
  ImageBlock ConvertImage16To32(const GreyPipeline& grey) const;
  // A 16-bit palette buffer: palette buffers copied, grey ones through ConvertImage16ToPalette16.
  ImageBlock MakePaletteImage16(const GreyPipeline& grey) const;
  // An 8-bit buffer: 8 bits copied, 16 bits through ConvertImage16To8 with the frame's own
  // window (no data set: its stored values are its modality values), 24 and 32 bits through the
  // colour quantiser; null for other depths.
  ImageBlock MakeImage8() const;
  // Replaces the buffer by a palette buffer (8 bits kept, 16 bits through
  // MakePaletteImage16, others quantised) and returns the new block size; 0, with the old
  // buffer kept, when there is no buffer or the conversion fails.
  uint32_t ConvertToPalette(const GreyPipeline& grey);
  // Replaces the buffer by MakeImage8() with all 256 palette entries (4 bytes each) taken
  // from `entries`; true when a buffer remains (when MakeImage8 fails the object is empty).
  bool SetPalette(const uint8_t entries[1024]);

  ImageBlock m_Buffer;
  uint32_t m_BufferSize = 0;
};
