#include "viewer/ImageRendering.h"

#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "dicom/DicomHeader.h"
#include "imaging/GreyPipeline.h"
#include "imaging/Image.h"

namespace {

// A 32-bit frame may span all 2^32 values; a table is built over its range only up to this
// many entries. Beyond it each value goes through the pipeline as it is met.
constexpr int64_t kMaxValueTableEntries = int64_t{1} << 20;

static_assert(std::endian::native == std::endian::little, "BGRX words are stored as little-endian numbers");

// One output pixel as the 32-bit word whose bytes are blue, green, red and 255 (the unused
// byte is set, as QImage::Format_RGB32 expects).
uint32_t Bgrx(uint8_t blue, uint8_t green, uint8_t red) {
  return uint32_t{blue} | uint32_t{green} << 8 | uint32_t{red} << 16 | 0xFF000000u;
}
uint32_t Grey(uint8_t value) { return uint32_t{value} * 0x010101u | 0xFF000000u; }

template <typename Sample>
Sample Load(const uint8_t* at) {
  Sample value;
  memcpy(&value, at, sizeof value);
  return value;
}

// Converters: each turns pixel x of a source row into its output word. The row routine below
// runs one of them over a row; the tables they read are made before and never written while
// rows are converted.

// 8-bit frames, grey or palette colour: the word of each of the 256 values, made beforehand.
struct Words8 {
  const uint32_t* words;
  uint32_t operator()(const uint8_t* row, uint32_t x) const { return words[row[x]]; }
};

// 16-bit palette frames: the word of each palette entry; a value past the last entry takes
// the last one.
struct PaletteWords16 {
  const uint32_t* words;
  uint32_t lastEntry;
  uint32_t operator()(const uint8_t* row, uint32_t x) const {
    return words[std::min<uint32_t>(Load<uint16_t>(row + 2 * x), lastEntry)];
  }
};

// The Pixel Padding Value as a sample, and the level it shows.
template <typename Sample>
struct Padding {
  Sample value{};
  uint8_t level = 0;
};

// 32-bit grey values: a value equal to the padding value (compared as stored, before anything
// is held) takes the padding's level; any other value is held within the table's range and
// looked up, or put through the pipeline when the range was too large for a table.
template <typename Sample, bool kPadded, bool kTable>
struct GreyValues32 {
  const uint8_t* table;
  int64_t first;
  int64_t last;
  Padding<Sample> padding;
  const GreyPipeline* pipeline;
  uint32_t operator()(const uint8_t* row, uint32_t x) const {
    const Sample value = Load<Sample>(row + sizeof(Sample) * x);
    if constexpr (kPadded)
      if (value == padding.value) return Grey(padding.level);
    const int64_t held = std::clamp<int64_t>(value, first, last);
    if constexpr (kTable) return Grey(table[held - first]);
    else return Grey((*pipeline)(held));
  }
};

// 24-bit red, green, blue and 32-bit colour (a fourth byte skipped): the samples as they are.
template <int kBytes>
struct RgbValues {
  uint32_t operator()(const uint8_t* row, uint32_t x) const {
    const uint8_t* pixel = row + kBytes * x;
    return Bgrx(pixel[2], pixel[1], pixel[0]);
  }
};

// The row routine: every pixel of one source row into one output row.
template <typename Converter>
void ConvertPixelRow(const Converter& convert, const uint8_t* sourceRow, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    const uint32_t word = convert(sourceRow, x);
    memcpy(out, &word, 4);
  }
}

// The row routine of 16-bit grey frames: the level of every possible sample comes from a
// table of 65536 levels, so that the padding value (as stored) and values beyond the range need
// no test of their own. Signed samples index it with their sign bit flipped (the table starts
// at -32768).
void ConvertGreyRow16(const uint8_t* sourceRow, uint32_t first, uint32_t width, const uint8_t* levels, uint16_t flip,
                      uint8_t* out) {
  for (uint32_t x = first; x < width; ++x) {
    uint16_t raw;
    memcpy(&raw, sourceRow + 2 * x, 2);
    const uint32_t word = Grey(levels[static_cast<uint16_t>(raw ^ flip)]);
    memcpy(out + 4 * x, &word, 4);
  }
}

// Eight output words of 16-bit grey frames: each gather reads the four bytes from a sample's
// level on (the table has three bytes to spare), of which the level is spread over blue, green
// and red, the fourth byte set.
__attribute__((target("avx2"))) inline void StoreGreyWords8(const int* levels, __m256i indexes, uint8_t* out) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1, 0, 0, 0, -1, 4, 4, 4,
                                          -1, 8, 8, 8, -1, 12, 12, 12, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i gathered = _mm256_i32gather_epi32(levels, indexes, 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(_mm256_shuffle_epi8(gathered, spread), opaque));
}

// The same with vector gathers, 16 samples at a time, where the processor has them.
__attribute__((target("avx2"))) void ConvertGreyRow16Avx2(const uint8_t* sourceRow, uint32_t width,
                                                          const uint8_t* levels, uint16_t flip, uint8_t* out) {
  const __m256i flips = _mm256_set1_epi16(static_cast<int16_t>(flip));
  const int* table = reinterpret_cast<const int*>(levels);
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i raw =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sourceRow + 2 * x)), flips);
    StoreGreyWords8(table, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(raw)), out + 4 * x);
    StoreGreyWords8(table, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(raw, 1)), out + 4 * x + 32);
  }
  ConvertGreyRow16(sourceRow, x, width, levels, flip, out);
}

// 16-bit grey values through their level table.
struct GreyLevels16 {
  const uint8_t* levels;
  uint16_t flip;
};

void ConvertPixelRow(const GreyLevels16& convert, const uint8_t* sourceRow, uint32_t width, uint8_t* out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) ConvertGreyRow16Avx2(sourceRow, width, convert.levels, convert.flip, out);
  else ConvertGreyRow16(sourceRow, 0, width, convert.levels, convert.flip, out);
}

// Every row of the frame, in parallel blocks of rows; a single row on the calling thread.
template <typename Converter>
void ConvertRows(const Converter& convert, const ImageBuffer& source, BgrxImage& out) {
  const uint32_t width = source.m_Width;
  const size_t sourceStride = size_t{width} * (source.m_BitsPerPixel / 8);
  const size_t outStride = size_t{width} * 4;
  const uint8_t* pixels = source.Pixels();
  uint8_t* target = out.pixels.data();
  const auto rows = [&](uint32_t first, uint32_t end) {
    for (uint32_t r = first; r < end; ++r)
      ConvertPixelRow(convert, pixels + r * sourceStride, width, target + r * outStride);
  };
  if (source.m_Height == 1) {
    rows(0, 1);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, source.m_Height),
                    [&](const tbb::blocked_range<uint32_t>& range) { rows(range.begin(), range.end()); });
}

// Everything one rendering call needs, built before any row is converted.
struct RenderJob {
  const CDicomHeader* file;
  const ImageBuffer& source;
  bool invert;
  bool useVoiLut;
  size_t voiItem;
  BgrxImage& out;

  GreyPipeline Pipeline() const { return GreyPipelineOf(file, source, invert, useVoiLut, voiItem); }
};

// The padding value, when the data set has one that a sample can hold, and its level: black
// where a window shows the frame; through a VOI LUT as any other value, wherever it lies from
// the frame's range. It is compared with the stored values, before anything is held to a range.
template <typename Sample>
bool PaddingOf(const RenderJob& job, const GreyPipeline& pipeline, Padding<Sample>& padding) {
  int64_t value = 0;
  if (!job.file || !StoredPaddingValue(*job.file, value) || value < std::numeric_limits<Sample>::min() ||
      value > std::numeric_limits<Sample>::max())
    return false;
  padding.value = static_cast<Sample>(value);
  padding.level = pipeline.UsesVoiLut() ? pipeline(value) : 0;
  return true;
}

// The values a table covers: those of the frame's range whose levels differ (a value held
// within them keeps its level, GreyPipeline::HeldRange), held within what a sample can hold.
template <typename Sample>
void TableRange(const ImageBuffer& source, const GreyPipeline& pipeline, int64_t& first, int64_t& last) {
  constexpr int64_t kLowest = std::numeric_limits<Sample>::min(), kHighest = std::numeric_limits<Sample>::max();
  pipeline.HeldRange(source.m_Minimum, source.m_Maximum, first, last);
  first = std::clamp<int64_t>(first, kLowest, kHighest);
  last = std::clamp<int64_t>(last, first, kHighest);
}

// The word of a palette entry (red, green, blue): the colour itself, which no window changes.
uint32_t PaletteWord(const uint8_t* entry) { return Bgrx(entry[2], entry[1], entry[0]); }

void RenderPalette8(const RenderJob& job) {
  uint32_t words[256];
  for (int i = 0; i < 256; ++i) words[i] = PaletteWord(job.source.Palette() + 4 * i);
  ConvertRows(Words8{words}, job.source, job.out);
}

void RenderGrey8(const RenderJob& job) {
  const GreyPipeline pipeline = job.Pipeline();
  uint32_t words[256];
  for (int i = 0; i < 256; ++i) words[i] = Grey(pipeline(i));
  Padding<uint8_t> padding;
  if (PaddingOf(job, pipeline, padding)) words[padding.value] = Grey(padding.level);
  ConvertRows(Words8{words}, job.source, job.out);
}

bool RenderPalette16(const RenderJob& job) {
  const uint32_t entries = std::max<uint32_t>(job.source.m_PaletteEntries, 1);
  std::vector<uint32_t> words;
  try {
    words.resize(entries);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t i = 0; i < entries; ++i) words[i] = PaletteWord(PaletteEntry16(job.source, i));
  ConvertRows(PaletteWords16{words.data(), entries - 1}, job.source, job.out);
  return true;
}

template <int kBytes>
void RenderRgb(const RenderJob& job) {
  ConvertRows(RgbValues<kBytes>{}, job.source, job.out);
}

template <typename Sample>
bool RenderGrey16(const RenderJob& job) {
  constexpr int64_t kLowest = std::numeric_limits<Sample>::min();
  const GreyPipeline pipeline = job.Pipeline();
  int64_t first, last;
  TableRange<Sample>(job.source, pipeline, first, last);
  // Every level is written below, so the table is not cleared first; three bytes to spare for
  // the gathers.
  const std::unique_ptr<uint8_t[]> levels(new (std::nothrow) uint8_t[65536 + 3]);
  if (!levels) return false;
  // Below the range the first value's level, above it the last one's.
  const size_t begin = static_cast<size_t>(first - kLowest), end = static_cast<size_t>(last - kLowest) + 1;
  for (size_t i = begin; i < end; ++i) levels[i] = pipeline(static_cast<int64_t>(i) + kLowest);
  memset(levels.get(), levels[begin], begin);
  memset(levels.get() + end, levels[end - 1], 65536 + 3 - end);
  Padding<Sample> padding;
  if (PaddingOf(job, pipeline, padding))
    levels[static_cast<size_t>(int64_t{padding.value} - kLowest)] = padding.level;
  ConvertRows(GreyLevels16{levels.get(), std::is_signed_v<Sample> ? uint16_t{0x8000} : uint16_t{0}}, job.source,
              job.out);
  return true;
}

template <typename Sample, bool kPadded>
bool RenderGrey32(const RenderJob& job, const GreyPipeline& pipeline, const Padding<Sample>& padding) {
  int64_t first, last;
  TableRange<Sample>(job.source, pipeline, first, last);
  if (last - first + 1 > kMaxValueTableEntries) {
    ConvertRows(GreyValues32<Sample, kPadded, false>{nullptr, first, last, padding, &pipeline}, job.source, job.out);
    return true;
  }
  std::vector<uint8_t> table;
  try {
    table.resize(static_cast<size_t>(last - first + 1));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int64_t x = first; x <= last; ++x) table[static_cast<size_t>(x - first)] = pipeline(x);
  ConvertRows(GreyValues32<Sample, kPadded, true>{table.data(), first, last, padding, &pipeline}, job.source, job.out);
  return true;
}

template <typename Sample>
bool RenderGrey32(const RenderJob& job) {
  const GreyPipeline pipeline = job.Pipeline();
  Padding<Sample> padding;
  if (PaddingOf(job, pipeline, padding)) return RenderGrey32<Sample, true>(job, pipeline, padding);
  return RenderGrey32<Sample, false>(job, pipeline, padding);
}

bool Render(const RenderJob& job) {
  const ImageBuffer& source = job.source;
  switch (source.m_BitsPerPixel) {
    case 8:
      if (IsColorImage(&source)) RenderPalette8(job);
      else RenderGrey8(job);
      return true;
    case 16:
      if (IsPaletteKind16(source)) return RenderPalette16(job);
      return source.m_Signed ? RenderGrey16<int16_t>(job) : RenderGrey16<uint16_t>(job);
    case 24: RenderRgb<3>(job); return true;
    case 32:
      // Four bytes a pixel are colour or a grey value alike: only the frame's kind tells a
      // grey frame (shown through its pipeline) from colour (drawn as it is).
      if (source.m_Kind != ImageKind::Gray32) {
        RenderRgb<4>(job);
        return true;
      }
      return source.m_Signed ? RenderGrey32<int32_t>(job) : RenderGrey32<uint32_t>(job);
    default: return false;
  }
}

}  // namespace

std::unique_ptr<BgrxImage> RenderImageToBitmap(const CDicomHeader* file, const MCImage* frame, bool invert,
                                               bool useVoiLut, size_t voiItem) {
  const ImageBuffer* source = frame ? frame->GetBuffer() : nullptr;
  if (!source || source->m_Width == 0 || source->m_Height == 0) return nullptr;
  if (source->m_Width > INT32_MAX / 4 || source->m_Height > INT32_MAX) return nullptr;
  const uint64_t pixelCount = uint64_t{source->m_Width} * source->m_Height;
  if (uint64_t{source->m_PixelByteCount} < pixelCount * (source->m_BitsPerPixel / 8)) return nullptr;

  auto out = std::make_unique<BgrxImage>();
  out->width = static_cast<int32_t>(source->m_Width);
  out->height = static_cast<int32_t>(source->m_Height);
  try {
    out->pixels.resize(pixelCount * 4);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const RenderJob job{file, *source, invert, useVoiLut, voiItem, *out};
  if (!Render(job)) return nullptr;
  return out;
}

std::unique_ptr<BgrxImage> RenderImageToD2DBitmap(const CDicomHeader* file, const MCImage* frame, bool invert,
                                                  bool useVoiLut) {
  return RenderImageToBitmap(file, frame, invert, useVoiLut, 0);
}
