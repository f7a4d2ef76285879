/*
 * Resizes decoded image buffers and reduces colour images to 8-bit palette images.
 * ResizeImageBuffer chooses by depth: palette images are resized by nearest neighbour so that
 * indices are never blended, 8-bit grey is resized through a 24-bit copy, and other depths are
 * resized bilinearly in their own sample type. Blocks from the nearest and bilinear paths take
 * their header from the source through AllocLike, and their minimum and maximum are then
 * recomputed. QuantizeImageTo8 marks which 24-bit colours occur: up to 256 of them keep their own
 * palette entries, and more fall back to a palette of 4-bit-per-channel cells.
 */
#include "imaging/Resampling.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

bool SizesFit(const ImageBuffer& source, uint32_t width, uint32_t height) {
  // Step divides by the target side minus 1, so sides below 2 are refused for the source and the
  // target alike.
  return source.m_Width >= 2 && source.m_Height >= 2 && width >= 2 && height >= 2;
}

// The source distance between neighbouring target positions, so that both ends meet.
double Step(uint32_t from, uint32_t to) { return static_cast<double>(from - 1) / static_cast<double>(to - 1); }

// A target-sized block of the source's depth with its header: kind, palette and palette
// field, window, and the signed (grey 16 and 32 bits only) and inverted flags.
ImageBlock AllocLike(const ImageBuffer& source, uint32_t width, uint32_t height) {
  ImageBlock image;
  bool keepsSign = false;
  switch (source.m_BitsPerPixel) {
    case 8: image = AllocImage8(width, height); break;
    // Room for the source's palette in front of the samples.
    case 16: image = AllocImage16(width, height, source.m_PaletteEntries), keepsSign = true; break;
    case 24: image = AllocImage24(width, height); break;
    case 32:
      keepsSign = source.m_Kind == ImageKind::Gray32;
      image = keepsSign ? AllocImageGray32(width, height) : AllocImage32(width, height);
      break;
    // Depths other than 8, 16, 24 and 32 bits cannot be resized.
    default: return nullptr;
  }
  if (!image) return nullptr;
  // Copies 4-byte palette entries, as many as the smaller of the two counts.
  memcpy(image->Palette(), source.Palette(), 4 * size_t{std::min(image->m_PaletteEntries, source.m_PaletteEntries)});
  image->m_Kind = source.m_Kind;
  image->m_PaletteField = source.m_PaletteField;
  image->m_WindowCenter = source.m_WindowCenter;
  image->m_WindowWidth = source.m_WindowWidth;
  image->m_Signed = keepsSign ? source.m_Signed : 0;
  image->m_Inverted = source.m_Inverted;
  return image;
}

// One target coordinate of the bilinear resampler: the two source positions and the weight
// of the second.
struct Tap {
  uint32_t first, second;
  double weight;
};

// Example, 3 to 5: the step is 0.5, so target 1 mixes source 0 and 1 at weight 0.5. Target 4 sits
// at 2.0, with its second position clamped to 2 and weight 0.
std::vector<Tap> Taps(uint32_t from, uint32_t to) {
  std::vector<Tap> taps(to);
  const double step = Step(from, to);
  for (uint32_t i = 0; i < to; ++i) {
    const double position = i * step;
    const uint32_t first = std::min(static_cast<uint32_t>(position), from - 1);
    taps[i] = {first, first + 1 >= from ? from - 1 : first + 1, position - first};
  }
  return taps;
}

// Bilinear resampling of `samples` values of type Sample per pixel, each truncated and held
// within the source's range.
template <typename Sample>
void Bilinear(const ImageBuffer& source, ImageBuffer& target, unsigned samples) {
  const std::vector<Tap> columns = Taps(source.m_Width, target.m_Width);
  const std::vector<Tap> rows = Taps(source.m_Height, target.m_Height);
  // The clamp to the source's minimum and maximum applies only when they are in order.
  const int64_t lo = source.m_Minimum, hi = source.m_Maximum;
  const size_t pixelBytes = sizeof(Sample) * samples;
  // Rows are taken as tightly packed, width times pixel bytes each.
  const size_t sourceRow = pixelBytes * source.m_Width;
  auto read = [&](const uint8_t* row, uint32_t column, unsigned k) {
    Sample value;
    // memcpy reads samples at any alignment.
    memcpy(&value, row + pixelBytes * column + sizeof(Sample) * k, sizeof value);
    return static_cast<double>(value);
  };
  uint8_t* out = target.Pixels();
  for (const Tap& y : rows) {
    const uint8_t* top = source.Pixels() + sourceRow * y.first;
    const uint8_t* bottom = source.Pixels() + sourceRow * y.second;
    for (const Tap& x : columns) {
      for (unsigned k = 0; k < samples; ++k, out += sizeof(Sample)) {
        const double mixed = read(top, x.first, k) * (1 - x.weight) * (1 - y.weight) +
                             read(top, x.second, k) * x.weight * (1 - y.weight) +
                             read(bottom, x.first, k) * (1 - x.weight) * y.weight +
                             read(bottom, x.second, k) * x.weight * y.weight;
        // The cast truncates toward zero: 12.7 becomes 12 and -3.5 becomes -3.
        int64_t value = static_cast<int64_t>(mixed);
        if (lo <= hi) value = std::clamp(value, lo, hi);
        const Sample stored = static_cast<Sample>(value);
        memcpy(out, &stored, sizeof stored);
      }
    }
  }
}

// The 8-bit grey path: through 24 bits and back to a grey ramp.
ImageBlock ResizeGrey8(const ImageBuffer& source, uint32_t width, uint32_t height) {
  // The three equal channels are resized bilinearly and then turned back to grey. The result is
  // unsigned and keeps the source's inverted flag.
  const ImageBlock wide = ConvertImage8To24(source);
  const ImageBlock resized = wide ? ResizeImageBuffer(wide.get(), width, height) : nullptr;
  ImageBlock image = resized ? ConvertImageToGray8(*resized) : nullptr;
  if (!image) return nullptr;
  image->m_Signed = 0;
  image->m_Inverted = source.m_Inverted;
  return image;
}

// A 24-bit colour as red x 65536 + green x 256 + blue.
uint32_t ColourAt(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

void SetEntry(ImageBuffer& image, uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t* entry = image.Palette() + 4 * index;
  entry[0] = red, entry[1] = green, entry[2] = blue, entry[3] = 0;
}

// Few colours: each keeps its own palette entry, the entries in ascending colour order.
void KeepColours(const ImageBuffer& source, uint32_t step, const uint64_t* present, ImageBuffer& image) {
  std::vector<uint32_t> colours;
  for (uint32_t word = 0; word < (1u << 18); ++word)
    for (uint64_t bits = present[word]; bits; bits &= bits - 1)
      colours.push_back(word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)));
  for (uint32_t j = 0; j < colours.size(); ++j)
    SetEntry(image, j, static_cast<uint8_t>(colours[j] >> 16), static_cast<uint8_t>(colours[j] >> 8),
             static_cast<uint8_t>(colours[j]));
  const uint8_t* p = source.Pixels();
  uint8_t* q = image.Pixels();
  // Starts at the first colour with index 0, its place in the sorted list. The binary search runs
  // only when the colour changes from the pixel before.
  uint32_t last = colours.front(), lastIndex = 0;
  for (uint64_t i = 0, n = PixelCount(source); i < n; ++i, p += step) {
    const uint32_t colour = ColourAt(p);
    if (colour != last) {
      last = colour;
      lastIndex = static_cast<uint32_t>(std::lower_bound(colours.begin(), colours.end(), colour) - colours.begin());
    }
    q[i] = static_cast<uint8_t>(lastIndex);
  }
}

// The 4096 cells of 4 bits per channel: red field x 256 + green field x 16 + blue field.
uint32_t CellOf(const uint8_t* p) { return uint32_t{p[0]} >> 4 << 8 | uint32_t{p[1]} >> 4 << 4 | uint32_t{p[2]} >> 4; }

int CellDistance(uint32_t a, uint32_t b) {
  // The sum of the three field differences, times 16 to match 8-bit steps: cells 0x123 and 0x125
  // are 32 apart.
  auto field = [](uint32_t cell, int shift) { return static_cast<int>((cell >> shift) & 15); };
  return 16 * (std::abs(field(a, 8) - field(b, 8)) + std::abs(field(a, 4) - field(b, 4)) +
               std::abs(field(a, 0) - field(b, 0)));
}

// Many colours: the 256 fullest cells make the palette, every cell takes the nearest of them.
void ChooseCells(const ImageBuffer& source, uint32_t step, ImageBuffer& image) {
  const uint8_t* pixels = source.Pixels();
  const uint64_t n = PixelCount(source);
  std::array<int64_t, 4096> histogram{};
  for (uint64_t i = 0; i < n; ++i) ++histogram[CellOf(pixels + step * i)];
  std::vector<uint32_t> listed;
  for (uint32_t cell = 0; cell < histogram.size(); ++cell)
    if (histogram[cell] != 0) listed.push_back(cell);

  std::array<uint32_t, 256> chosen{};
  // Each pass takes the fullest cell not yet taken, the lower cell on ties, and negates its count.
  // If the pixels fill fewer than 256 cells, the remaining picks are 0.
  for (uint32_t& pick : chosen) {
    int64_t most = 0;
    for (uint32_t cell : listed)
      if (histogram[cell] > most) most = histogram[cell], pick = cell;
    if (most > 0) histogram[pick] = -histogram[pick];  // chosen once only
    else pick = 0;
  }
  // Sorting puts the entries in ascending cell order, with any repeated 0 picks at the front.
  std::sort(chosen.begin(), chosen.end());

  std::array<uint8_t, 4096> indexOfCell{};
  for (uint32_t cell : listed) {
    int nearest = INT32_MAX;
    for (uint32_t i = 0; i < chosen.size(); ++i) {
      const int distance = CellDistance(cell, chosen[i]);
      // The strict comparison keeps the lowest index among equally near entries.
      if (distance < nearest) nearest = distance, indexOfCell[cell] = static_cast<uint8_t>(i);
    }
  }
  // An entry's colour is the cell's lower corner, each field times 16: cell 0xACE gives 160, 192
  // and 224.
  for (uint32_t i = 0; i < chosen.size(); ++i)
    SetEntry(image, i, static_cast<uint8_t>((chosen[i] >> 8) * 16), static_cast<uint8_t>(((chosen[i] >> 4) & 15) * 16),
             static_cast<uint8_t>((chosen[i] & 15) * 16));
  uint8_t* q = image.Pixels();
  for (uint64_t i = 0; i < n; ++i) q[i] = indexOfCell[CellOf(pixels + step * i)];
}

}  // namespace

ImageBlock ResizeImageNearest(const ImageBuffer& source, uint32_t width, uint32_t height) {
  if (!SizesFit(source, width, height)) return nullptr;
  ImageBlock image = AllocLike(source, width, height);
  if (!image) return nullptr;
  const size_t pixelBytes = source.m_BitsPerPixel / 8;
  std::vector<uint32_t> columns(width);
  const double sx = Step(source.m_Width, width), sy = Step(source.m_Height, height);
  // Source positions are rounded to the nearest (x times step plus 0.5, truncated) and clamped to
  // the last column or row.
  for (uint32_t x = 0; x < width; ++x) columns[x] = std::min(static_cast<uint32_t>(x * sx + 0.5), source.m_Width - 1);
  uint8_t* out = image->Pixels();
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t row = std::min(static_cast<uint32_t>(y * sy + 0.5), source.m_Height - 1);
    const uint8_t* in = source.Pixels() + pixelBytes * source.m_Width * row;
    // Whole pixels are copied byte for byte, so palette indices and colours stay exactly as they
    // were.
    for (uint32_t x = 0; x < width; ++x, out += pixelBytes) memcpy(out, in + pixelBytes * columns[x], pixelBytes);
  }
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock ResizeImageBuffer(const ImageBuffer* source, uint32_t width, uint32_t height) {
  if (!source) return nullptr;
  const int bits = source->m_BitsPerPixel;
  // Palette images go to the nearest-neighbour resizer, which does its own size check.
  const bool palette = (bits == 8 && IsColorImage(source)) || IsPaletteKind16(*source);
  if (palette) return ResizeImageNearest(*source, width, height);
  if (!SizesFit(*source, width, height)) return nullptr;
  if (bits == 8) return ResizeGrey8(*source, width, height);
  ImageBlock image = AllocLike(*source, width, height);
  if (!image) return nullptr;
  const bool isSigned = source->m_Signed != 0;
  // 32-bit colour is interpolated as four 8-bit channels; only Gray32 is interpolated as one
  // 32-bit sample, signed or not.
  if (bits == 16 && isSigned) Bilinear<int16_t>(*source, *image, 1);
  else if (bits == 16) Bilinear<uint16_t>(*source, *image, 1);
  else if (bits == 24) Bilinear<uint8_t>(*source, *image, 3);
  else if (source->m_Kind != ImageKind::Gray32) Bilinear<uint8_t>(*source, *image, 4);
  else if (isSigned) Bilinear<int32_t>(*source, *image, 1);
  else Bilinear<uint32_t>(*source, *image, 1);
  UpdateImageMinMax(*image);
  return image;
}

ImageBlock QuantizeImageTo8(const ImageBuffer& source) {
  const bool colour32 = source.m_BitsPerPixel == 32 && source.m_Kind != ImageKind::Gray32;
  if (source.m_BitsPerPixel != 24 && !colour32) return nullptr;
  const uint32_t step = source.m_BitsPerPixel / 8;
  ImageBlock image = AllocImage8(source.m_Width, source.m_Height);
  // One bit per 24-bit colour: which colours occur.
  std::unique_ptr<uint64_t[]> present(new (std::nothrow) uint64_t[1u << 18]());
  if (!image || !present) return nullptr;
  image->m_Kind = ImageKind::Quantized8;
  uint32_t distinct = 0;
  const uint8_t* p = source.Pixels();
  // Counting stops at 257 distinct colours, which is enough to choose the cell path.
  for (uint64_t i = 0, n = PixelCount(source); i < n && distinct <= 256; ++i, p += step) {
    const uint32_t colour = ColourAt(p);
    uint64_t& word = present[colour >> 6];
    const uint64_t bit = uint64_t{1} << (colour & 63);
    if (!(word & bit)) word |= bit, ++distinct;
  }
  // With no pixels, neither path runs.
  if (distinct > 256) ChooseCells(source, step, *image);
  else if (distinct > 0) KeepColours(source, step, present.get(), *image);
  // The range is set to the full 8 bits rather than scanned.
  image->m_Minimum = 0;
  image->m_Maximum = 255;
  return image;
}
