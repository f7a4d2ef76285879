#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CodecFixtures.h"
#include "imaging/FrameCodecs.h"
#include "platform/ByteOrder.h"

TEST(Jpeg2000Decoder, MemoryStreamStaysInsideItsBytes) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  J2kMemoryStream stream{data, sizeof data, 0};
  uint8_t buffer[16] = {};
  EXPECT_TRUE(J2kStreamSeek(10, &stream)) << "to the end";
  EXPECT_EQ(J2kStreamRead(buffer, 4, &stream), static_cast<size_t>(-1)) << "reading at the end";
  EXPECT_FALSE(J2kStreamSeek(11, &stream)) << "one byte beyond";
  EXPECT_FALSE(J2kStreamSeek(-1, &stream));
  EXPECT_EQ(stream.m_Position, 10u);
  EXPECT_TRUE(J2kStreamSeek(6, &stream));
  EXPECT_EQ(J2kStreamRead(buffer, 16, &stream), 4u) << "what is left";
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(buffer[3], 9);
  EXPECT_TRUE(J2kStreamSeek(2, &stream));
  EXPECT_EQ(J2kStreamSkip(3, &stream), 3);
  EXPECT_EQ(J2kStreamSkip(100, &stream), 5) << "up to the end";
  EXPECT_EQ(J2kStreamSkip(-1, &stream), -1);
  EXPECT_EQ(stream.m_Position, 10u);
}

// MR_small_jp2klossless.dcm holds the pixels of MR_small.dcm: 64 x 64, 16 bits, one component.
TEST(Jpeg2000Decoder, CopiesEachComponentWithinItsOwnSamples) {
  const PydicomFrame source = ReadPydicomFrame("MR_small_jp2klossless.dcm");
  const Bytes mr = PydicomNativeFrame("MR_small.dcm");
  ASSERT_EQ(mr.size(), 64u * 64 * 2);
  auto expected = [&](uint32_t rows, uint32_t columns, int samples, int sampleBytes) {
    Bytes out(size_t{rows} * columns * samples * sampleBytes);
    for (uint32_t j = 0; j < std::min(rows, 64u); ++j)
      for (uint32_t k = 0; k < std::min(columns, 64u); ++k)
        for (int b = 0; b < sampleBytes; ++b)
          out[((j * columns + k) * samples) * sampleBytes + b] = mr[(j * 64 + k) * 2 + b];
    return out;
  };
  const struct {
    const char* what;
    uint32_t rows, columns;
    int bitsAllocated, samples;
  } cases[] = {
      {"the frame of the image", 64, 64, 16, 1},
      {"a colour frame: one component, the others zero", 64, 64, 16, 3},
      {"a larger frame: the rest zero", 70, 66, 16, 1},
      {"a smaller frame: cut", 32, 40, 16, 1},
      {"12 bits allocated: 16-bit containers", 64, 64, 12, 1},
      {"8 bits allocated: the low bytes", 64, 64, 8, 1},
  };
  for (const auto& c : cases) {
    EncodedFrame frame = source.frame;
    frame.m_Rows = c.rows;
    frame.m_Columns = c.columns;
    frame.m_BitsAllocated = c.bitsAllocated;
    frame.m_SamplesPerPixel = c.samples;
    bool ok = false;
    const Bytes out = DecodeWithAdapter(DecodeJ2k, frame, ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(out, expected(c.rows, c.columns, c.samples, SampleBytes(c.bitsAllocated))) << c.what;
  }
}

TEST(Jpeg2000Decoder, DataThatNeitherDecompressorReadsIsNoFrame) {
  const PydicomFrame source = ReadPydicomFrame("MR_small_jp2klossless.dcm");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"the main header alone", {source.bytes.begin(), source.bytes.begin() + 60}},
      {"no JPEG 2000 at all", std::vector<uint8_t>(500, 0x5A)},
  };
  for (const auto& c : cases) {
    bool ok = true;
    DecodeWithAdapter(DecodeJ2k, WithBytes(source.frame, c.bytes), ok);
    EXPECT_FALSE(ok) << c.what;
  }
}

namespace {

// OpenJPEG's output stream over a growing byte vector.
struct J2kOutput {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};
OPJ_SIZE_T WriteOutput(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* output = static_cast<J2kOutput*>(user);
  if (output->bytes.size() < output->position + count) output->bytes.resize(output->position + count);
  memcpy(output->bytes.data() + output->position, buffer, count);
  output->position += count;
  return count;
}
OPJ_OFF_T SkipOutput(OPJ_OFF_T count, void* user) {
  static_cast<J2kOutput*>(user)->position += static_cast<size_t>(count);
  return count;
}
OPJ_BOOL SeekOutput(OPJ_OFF_T offset, void* user) {
  static_cast<J2kOutput*>(user)->position = static_cast<size_t>(offset);
  return OPJ_TRUE;
}

// The value of sample (row, column) of component c in EncodeJ2k's images.
uint8_t SampleValue(uint32_t c, uint32_t row, uint32_t column) { return static_cast<uint8_t>(c * 40 + row + column); }

// A lossless codestream made by OpenJPEG's encoder: a width x height image of 8-bit
// components, component c subsampled by steps[c] both ways, in one tile or in tiles of the
// image's width and `tileHeight` rows; empty when encoding fails.
std::vector<uint8_t> EncodeJ2k(uint32_t width, uint32_t height, const std::vector<uint32_t>& steps,
                               uint32_t tileHeight = 0) {
  std::vector<opj_image_cmptparm_t> parameters(steps.size());
  for (size_t c = 0; c < steps.size(); ++c) {
    parameters[c] = {};
    parameters[c].dx = parameters[c].dy = steps[c];
    parameters[c].w = (width + steps[c] - 1) / steps[c];
    parameters[c].h = (height + steps[c] - 1) / steps[c];
    parameters[c].prec = 8;
  }
  opj_image_t* image =
      opj_image_create(static_cast<OPJ_UINT32>(steps.size()), parameters.data(), OPJ_CLRSPC_UNSPECIFIED);
  if (!image) return {};
  image->x1 = width;
  image->y1 = height;
  for (uint32_t c = 0; c < image->numcomps; ++c)
    for (uint32_t row = 0; row < image->comps[c].h; ++row)
      for (uint32_t column = 0; column < image->comps[c].w; ++column)
        image->comps[c].data[row * image->comps[c].w + column] = SampleValue(c, row, column);
  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.tcp_numlayers = 1;
  settings.tcp_rates[0] = 0;
  settings.cp_disto_alloc = 1;
  settings.numresolution = 3;
  if (tileHeight != 0) {
    settings.tile_size_on = OPJ_TRUE;
    settings.cp_tdx = static_cast<int>(width);
    settings.cp_tdy = static_cast<int>(tileHeight);
  }
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  J2kOutput output;
  opj_stream_set_write_function(stream, WriteOutput);
  opj_stream_set_skip_function(stream, SkipOutput);
  opj_stream_set_seek_function(stream, SeekOutput);
  opj_stream_set_user_data(stream, &output, nullptr);
  const bool done = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return done ? output.bytes : std::vector<uint8_t>();
}

}  // namespace

// A 64 x 64 image whose first component is subsampled four times: cut to a 16 x 16 frame by that
// component, the other two would still be decoded whole, 16 times the frame's pixels each.
TEST(Jpeg2000Decoder, ComponentsFinerThanTheFirstCountInFull) {
  const std::vector<uint8_t> bytes = EncodeJ2k(64, 64, {4, 1, 1});
  ASSERT_FALSE(bytes.empty());
  EncodedFrame frame;
  frame.m_BitsAllocated = frame.m_BitsStored = 8;
  frame.m_SamplesPerPixel = 3;
  frame.m_Fragments = {std::span<const uint8_t>(bytes)};
  frame.m_Rows = frame.m_Columns = 16;
  bool ok = true;
  DecodeWithAdapter(DecodeJ2k, frame, ok);
  EXPECT_FALSE(ok) << "a 16 x 16 frame";
  frame.m_Rows = frame.m_Columns = 64;
  const Bytes out = DecodeWithAdapter(DecodeJ2k, frame, ok);
  ASSERT_TRUE(ok) << "a frame of the image's size";
  EXPECT_EQ(out[(2 * 64 + 3) * 3], SampleValue(0, 2, 3)) << "the first component within its own 16 x 16";
  EXPECT_EQ(out[(50 * 64 + 60) * 3 + 1], SampleValue(1, 50, 60));
  EXPECT_EQ(out[(63 * 64 + 63) * 3 + 2], SampleValue(2, 63, 63));
}

namespace {

// Where the marker of that code first stands in the bytes, or their size.
size_t MarkerAt(const std::vector<uint8_t>& bytes, uint8_t code, size_t from = 0) {
  for (size_t i = from; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
  return bytes.size();
}

void AppendBox(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& contents) {
  uint8_t header[8];
  StoreBE32(header, static_cast<uint32_t>(8 + contents.size()));
  memcpy(header + 4, type, 4);
  file.insert(file.end(), header, header + 8);
  file.insert(file.end(), contents.begin(), contents.end());
}

// The boxes of a JP2 file (ISO/IEC 15444-1 I.5) before its codestream box's contents, for a
// 64 x 64 image of one 8-bit component: signature, file type, header (image header and
// greyscale colour), and the codestream box's own header for `codestreamLength` bytes.
std::vector<uint8_t> Jp2Boxes(size_t codestreamLength) {
  std::vector<uint8_t> file;
  AppendBox(file, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  AppendBox(file, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  std::vector<uint8_t> header;
  AppendBox(header, "ihdr", {0, 0, 0, 64, 0, 0, 0, 64, 0, 1, 7, 7, 0, 0});
  AppendBox(header, "colr", {1, 0, 0, 0, 0, 0, 17});
  AppendBox(file, "jp2h", header);
  AppendBox(file, "jp2c", {});
  StoreBE32(file.data() + file.size() - 8, static_cast<uint32_t>(8 + codestreamLength));
  return file;
}

// A 64 x 64 image of one 8-bit component in four tiles of 16 rows, as a bare codestream and as
// a JP2 file; `prefix` is what stands before the codestream.
struct TiledImage {
  const char* form;
  std::vector<uint8_t> prefix;
};

std::vector<TiledImage> TiledImageForms(size_t codestreamLength) {
  return {{"codestream", {}}, {"JP2 file", Jp2Boxes(codestreamLength)}};
}

EncodedFrame FrameOf64x64() {
  EncodedFrame frame;
  frame.m_BitsAllocated = frame.m_BitsStored = 8;
  frame.m_Rows = frame.m_Columns = 64;
  return frame;
}

// The first `length` bytes of the codestream behind the prefix.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& codestream, size_t length) {
  std::vector<uint8_t> bytes = prefix;
  bytes.insert(bytes.end(), codestream.begin(), codestream.begin() + static_cast<ptrdiff_t>(length));
  return bytes;
}

constexpr uint8_t kSot = 0x90, kSod = 0x93;

}  // namespace

// Cut short, the image decodes as far as it arrived: every tile before the cut is the image's
// own, the tile that is cut holds what its packets gave, and the tiles after it stay zero.
TEST(Jpeg2000Decoder, ATruncatedCodestreamKeepsTheTilesThatArrived) {
  const std::vector<uint8_t> codestream = EncodeJ2k(64, 64, {1}, 16);
  ASSERT_FALSE(codestream.empty());
  const size_t tile1 = MarkerAt(codestream, kSot, MarkerAt(codestream, kSot) + 2);
  const size_t tile2 = MarkerAt(codestream, kSot, tile1 + 2);
  ASSERT_LT(tile2, codestream.size());
  const struct {
    const char* what;
    size_t length;
    uint32_t wholeRows;  // rows equal to the image's
    uint32_t zeroFrom;   // the first of the rows that stay zero
  } cases[] = {
      {"the whole codestream", codestream.size(), 64, 64},
      {"cut inside the data of tile 2", (tile2 + codestream.size()) / 2, 32, 48},
      {"cut at the start of tile 2", tile2, 32, 32},
      {"cut inside the header of tile 2", tile2 + 6, 32, 32},
      {"cut right after the SOD of tile 1, before its data", MarkerAt(codestream, kSod, tile1) + 2, 16, 16},
      {"one byte of the data of tile 1", MarkerAt(codestream, kSod, tile1) + 3, 16, 32},
  };
  for (const TiledImage& image : TiledImageForms(codestream.size()))
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(image.form) + ", " + c.what);
      bool ok = false;
      const std::vector<uint8_t> bytes = Cut(image.prefix, codestream, c.length);
      const Bytes out = DecodeWithAdapter(DecodeJ2k, WithBytes(FrameOf64x64(), bytes), ok);
      ASSERT_TRUE(ok);
      for (uint32_t row = 0; row < 64; ++row)
        for (uint32_t column = 0; column < 64; ++column) {
          const uint8_t value = out[row * 64 + column];
          if (row < c.wholeRows) {
            ASSERT_EQ(value, SampleValue(0, row, column)) << row << ", " << column;
          }
          if (row >= c.zeroFrom) {
            ASSERT_EQ(value, 0) << row << ", " << column;
          }
        }
    }
}

// Nothing of an image cut before the data of its first tile is decoded.
TEST(Jpeg2000Decoder, ACodestreamCutBeforeAnyDataIsNoFrame) {
  const std::vector<uint8_t> codestream = EncodeJ2k(64, 64, {1}, 16);
  ASSERT_FALSE(codestream.empty());
  for (const TiledImage& image : TiledImageForms(codestream.size()))
    for (size_t length : {MarkerAt(codestream, kSot) + 4, MarkerAt(codestream, kSod) + 2}) {
      bool ok = true;
      DecodeWithAdapter(DecodeJ2k, WithBytes(FrameOf64x64(), Cut(image.prefix, codestream, length)), ok);
      EXPECT_FALSE(ok) << image.form << ", " << length << " bytes";
    }
}

// j2k_cut_in_a_layer.j2k: the first 850 bytes of OpenJPEG's codestream of a 64 x 64 8-bit
// image in six quality layers, 8 x 8 code-blocks and four resolutions, cut inside the fourth
// layer. OpenJPEG 2.5.0, decoding it not strictly on several threads, corrupts its heap or
// crashes within a few hundred decodes; each decode must give the same image of what arrived.
TEST(Jpeg2000Decoder, ACodestreamCutInsideAQualityLayerDecodesTheSameEveryTime) {
  const Bytes codestream = ReadFileBytes(SourceDir() + "/tests/imaging/j2k_cut_in_a_layer.j2k");
  ASSERT_EQ(codestream.size(), 850u);
  const EncodedFrame frame = WithBytes(FrameOf64x64(), codestream);
  bool ok = false;
  const Bytes first = DecodeWithAdapter(DecodeJ2k, frame, ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(std::count(first.begin(), first.end(), 0), static_cast<ptrdiff_t>(first.size())) << "what arrived shows";
  for (int decode = 0; decode < 300; ++decode) {
    const Bytes again = DecodeWithAdapter(DecodeJ2k, frame, ok);
    ASSERT_TRUE(ok) << "decode " << decode;
    ASSERT_EQ(again, first) << "decode " << decode;
  }
}
