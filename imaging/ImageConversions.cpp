// The conversions of image buffers between depths.
#include <cstring>

#include "imaging/GreyPipeline.h"
#include "imaging/Image.h"
#include "imaging/Resampling.h"
#include "platform/ByteOrder.h"

namespace {

// The grey of the colour at p (red, green, blue); BuildGrayTable must have run.
uint8_t TableGray(const uint8_t* p) { return g_RgbToGrayTable[(uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]]; }

// Reads one little-endian 16-bit sample and widens it to int64_t, sign-extending only for signed
// buffers: raw 0xFFFF gives -1 when m_Signed is set and 65535 otherwise.
int64_t Value16(const ImageBuffer& buffer, const uint8_t* p) {
  const uint16_t raw = LoadLE16(p);
  return buffer.m_Signed ? int64_t{static_cast<int16_t>(raw)} : int64_t{raw};
}

// Reads a 32-bit sample the same way; int64_t holds both readings of a raw 0x80000000, which is
// -2147483648 signed and 2147483648 unsigned.
int64_t Value32(const ImageBuffer& buffer, const uint8_t* p) {
  const uint32_t raw = LoadLE32(p);
  return buffer.m_Signed ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
}

// Calls out(i, grey) for every pixel i of a 16-bit buffer: the grey of its palette colour for
// the palette kinds, else the level of its value.
template <typename Out>
void Grey16(const ImageBuffer& source, const GreyPipeline& grey, Out out) {
  const uint8_t* p = source.Pixels();
  const uint64_t n = PixelCount(source);
  // For the palette kinds the raw value is read unsigned whatever m_Signed says, because it is an
  // index; PaletteEntry16 takes the last entry for an index past the end.
  if (IsPaletteKind16(source)) {
    // TableGray reads g_RgbToGrayTable, so the table is built first; the grey branch below does
    // not use it.
    BuildGrayTable();
    for (uint64_t i = 0; i < n; ++i) out(i, TableGray(PaletteEntry16(source, LoadLE16(p + 2 * i))));
  } else {
    for (uint64_t i = 0; i < n; ++i) out(i, grey(Value16(source, p + 2 * i)));
  }
}

// 24-bit or 32-bit colour (`step` bytes per pixel) to 16-bit grey through the table.
ImageBlock ColorTo16(const ImageBuffer& source, uint32_t step) {
  // AllocImage16 leaves window 0/0 and range 0..0, so the window and range are set at the end; the
  // 8-bit table greys fit 0..255.
  ImageBlock image = AllocImage16(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  BuildGrayTable();
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  // With step 4 each pixel's fourth byte is skipped; only red, green and blue index the table.
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i) StoreLE16(q + 2 * i, TableGray(p + step * i));
  image->m_WindowCenter = 127;
  image->m_WindowWidth = 256;
  image->m_Minimum = 0;
  image->m_Maximum = 255;
  return image;
}

}  // namespace

ImageBlock ConvertImage8To16(const ImageBuffer& source) {
  if (source.m_BitsPerPixel != 8) return nullptr;
  ImageBlock image = AllocImage16(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  BuildGrayTable();
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  // Each 8-bit index selects the 4-byte palette entry at 4 x index, so index 3 reads bytes 12..14
  // for red, green and blue.
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i) StoreLE16(q + 2 * i, TableGray(source.Palette() + 4 * p[i]));
  image->m_WindowCenter = 127;
  image->m_WindowWidth = 256;
  // The minimum is already 0 from AllocImage16, so only the maximum is raised.
  image->m_Maximum = 255;
  return image;
}

ImageBlock ConvertImage8To24(const ImageBuffer& source) {
  if (source.m_BitsPerPixel != 8) return nullptr;
  ImageBlock image = AllocImage24(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  // Only red, green and blue are copied; the palette entry's fourth byte is dropped.
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i) memcpy(q + 3 * i, source.Palette() + 4 * p[i], 3);
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock ConvertImage8To32(const ImageBuffer& source) {
  if (source.m_BitsPerPixel != 8) return nullptr;
  ImageBlock image = AllocImage32(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  // All four palette bytes are copied, including the fourth byte, which is 0 in the palette
  // layout.
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i) memcpy(q + 4 * i, source.Palette() + 4 * p[i], 4);
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock ConvertImage16To24(const ImageBuffer& source, const GreyPipeline& grey) {
  if (source.m_BitsPerPixel != 16) return nullptr;
  ImageBlock image = AllocImage24(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  const uint64_t n = PixelCount(source);
  if (IsPaletteKind16(source)) {
    for (uint64_t i = 0; i < n; ++i) memcpy(q + 3 * i, PaletteEntry16(source, LoadLE16(p + 2 * i)), 3);
  } else {
    // A grey value's level fills all three channels, giving a neutral grey.
    for (uint64_t i = 0; i < n; ++i) memset(q + 3 * i, grey(Value16(source, p + 2 * i)), 3);
  }
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock ConvertImage24To16(const ImageBuffer& source) {
  return source.m_BitsPerPixel == 24 ? ColorTo16(source, 3) : nullptr;
}

ImageBlock ConvertImage32To16(const ImageBuffer& source) {
  // Gray32 is refused because its four bytes are one value, not a colour; ConvertImageGray32To24
  // handles it.
  return source.m_BitsPerPixel == 32 && source.m_Kind != ImageKind::Gray32 ? ColorTo16(source, 4) : nullptr;
}

ImageBlock ConvertImageGray32To24(const ImageBuffer& source, const GreyPipeline& grey) {
  if (source.m_BitsPerPixel != 32 || source.m_Kind != ImageKind::Gray32) return nullptr;
  ImageBlock image = AllocImage24(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i) memset(q + 3 * i, grey(Value32(source, p + 4 * i)), 3);
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock ConvertImageColorToGray(const ImageBuffer& source) {
  if (source.m_BitsPerPixel != 24) return nullptr;
  uint32_t size;
  // The copy keeps the whole header (size, window, range, inversion) and is changed in place; the
  // source is untouched.
  ImageBlock image = CopyImageBuffer(&source, size);
  if (!image) return nullptr;
  uint8_t* p = image->Pixels();
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i, p += 3) {
    // Single precision: (100, 50, 20) gives 29.9 + 29.35 + 2.28 + 0.5 = 62.03, stored as 62; white
    // gives 255.5, which the test below holds at 255.
    const float grey = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] + 0.5f;
    memset(p, grey >= 255 ? 255 : static_cast<uint8_t>(grey), 3);
  }
  return image;
}

ImageBlock ConvertImageToGray8(const ImageBuffer& source) {
  if (source.m_BitsPerPixel != 24) return nullptr;
  ImageBlock image = AllocImage8(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  BuildGrayTable();
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i) q[i] = TableGray(p + 3 * i);
  // AllocImage8 gives a grey-ramp palette, so each stored grey index shows as that grey.
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock MCImage::ConvertImage16To8(const GreyPipeline& grey) const {
  if (!m_Buffer || m_Buffer->m_BitsPerPixel != 16) return nullptr;
  ImageBlock image = AllocImage8(m_Buffer->m_Width, m_Buffer->m_Height);
  if (!image) return nullptr;
  uint8_t* q = image->Pixels();
  Grey16(*m_Buffer, grey, [q](uint64_t i, uint8_t level) { q[i] = level; });
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock MCImage::ConvertImage16ToPalette16(const GreyPipeline& grey) const {
  // Palette kinds are refused: their values are colour indices, and MakePaletteImage16 copies
  // those buffers instead.
  if (!m_Buffer || m_Buffer->m_BitsPerPixel != 16 || IsPaletteKind16(*m_Buffer)) return nullptr;
  const ImageBuffer& source = *m_Buffer;
  // 256 entries give every level 0..255 an entry; AllocImage16 leaves the kind Gray16, so it is
  // set next.
  ImageBlock image = AllocImage16(source.m_Width, source.m_Height, 256);
  if (!image) return nullptr;
  image->m_Kind = ImageKind::Palette16;
  uint8_t* entry = image->Palette();
  // Entry i becomes (i, i, i, 0), since the fourth byte stays zero from allocation, so a stored
  // level v shows as grey v.
  for (int i = 0; i < 256; ++i, entry += 4) entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
  uint8_t* q = image->Pixels();
  Grey16(source, grey, [q](uint64_t i, uint8_t level) { StoreLE16(q + 2 * i, level); });
  // The minimum is already 0 and the window stays 0/0, as the header comment states.
  image->m_Maximum = 255;
  return image;
}

ImageBlock MCImage::ConvertImage16To32(const GreyPipeline& grey) const {
  if (!m_Buffer || m_Buffer->m_BitsPerPixel != 16) return nullptr;
  const ImageBuffer& source = *m_Buffer;
  ImageBlock image = AllocImage32(source.m_Width, source.m_Height);
  if (!image) return nullptr;
  const uint8_t* p = source.Pixels();
  uint8_t* q = image->Pixels();
  const uint64_t n = PixelCount(source);
  if (IsPaletteKind16(source)) {
    // Only three bytes are written per pixel; the fourth stays 0 because AllocImage32 zeroes the
    // pixels.
    for (uint64_t i = 0; i < n; ++i) memcpy(q + 4 * i, PaletteEntry16(source, LoadLE16(p + 2 * i)), 3);
  } else {
    for (uint64_t i = 0; i < n; ++i) memset(q + 4 * i, grey(Value16(source, p + 2 * i)), 3);
  }
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock MCImage::MakePaletteImage16(const GreyPipeline& grey) const {
  if (!m_Buffer || m_Buffer->m_BitsPerPixel != 16) return nullptr;
  // A grey buffer is turned into levels here, while a palette buffer is already in palette form
  // and is copied as it is.
  if (!IsPaletteKind16(*m_Buffer)) return ConvertImage16ToPalette16(grey);
  uint32_t size;
  return CopyImageBuffer(m_Buffer.get(), size);
}

ImageBlock MCImage::MakeImage8() const {
  if (!m_Buffer) return nullptr;
  uint32_t size;
  switch (m_Buffer->m_BitsPerPixel) {
    case 8: return CopyImageBuffer(m_Buffer.get(), size);
    // The pipeline comes from the buffer's own header with no data set, so the frame's stored
    // window decides the levels.
    case 16: return ConvertImage16To8(GreyPipelineOf(nullptr, *m_Buffer, false, false, 0));
    case 24:
    case 32: return QuantizeImageTo8(*m_Buffer);
    default: return nullptr;
  }
}

uint32_t MCImage::ConvertToPalette(const GreyPipeline& grey) {
  if (!m_Buffer) return 0;
  // An 8-bit buffer is kept, and its current size is returned without any allocation.
  if (m_Buffer->m_BitsPerPixel == 8) return m_BufferSize;  // an 8-bit buffer is its own palette form
  // Depths other than 8 and 16 go to the colour quantiser.
  ImageBlock image = m_Buffer->m_BitsPerPixel == 16 ? MakePaletteImage16(grey) : QuantizeImageTo8(*m_Buffer);
  // On failure the old buffer stays installed and 0 is returned.
  if (!image) return 0;
  SetBuffer(std::move(image));
  return m_BufferSize;
}

bool MCImage::SetPalette(const uint8_t entries[1024]) {
  // An 8-bit buffer is its own 8-bit form: only its palette changes.
  if (!m_Buffer || m_Buffer->m_BitsPerPixel != 8) SetBuffer(MakeImage8());
  // When MakeImage8 fails, SetBuffer has emptied the object, so the result is false.
  if (!m_Buffer) return false;
  // The 1024 bytes are 256 entries of 4 bytes, which is exactly the palette room of every 8-bit
  // block.
  memcpy(m_Buffer->Palette(), entries, 1024);
  return true;
}
