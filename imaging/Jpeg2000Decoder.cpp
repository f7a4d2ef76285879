#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/FrameCodecs.h"
#include "imaging/FrameFragments.h"
#include "platform/ByteOrder.h"

size_t J2kStreamRead(void* buffer, size_t count, void* stream) {
  auto* memory = static_cast<J2kMemoryStream*>(stream);
  if (memory->m_Position >= memory->m_Size) return static_cast<size_t>(-1);
  const auto n = static_cast<size_t>(std::min<uint64_t>(count, memory->m_Size - memory->m_Position));
  memcpy(buffer, memory->m_Data + memory->m_Position, n);
  memory->m_Position += n;
  return n;
}

int64_t J2kStreamSkip(int64_t count, void* stream) {
  if (count < 0) return -1;
  auto* memory = static_cast<J2kMemoryStream*>(stream);
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), memory->m_Size - memory->m_Position);
  memory->m_Position += n;
  return static_cast<int64_t>(n);
}

int J2kStreamSeek(int64_t offset, void* stream) {
  auto* memory = static_cast<J2kMemoryStream*>(stream);
  if (offset < 0 || static_cast<uint64_t>(offset) > memory->m_Size) return OPJ_FALSE;
  memory->m_Position = static_cast<uint64_t>(offset);
  return OPJ_TRUE;
}

namespace {

struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using J2kImage = std::unique_ptr<opj_image_t, ImageDeleter>;

void DiscardMessage(const char*, void*) {}

// The samples of OpenJPEG's own image of the area from (x0, y0) up to (x1, y1): every component
// at its own subsampling; UINT64_MAX beyond that range.
uint64_t DecodedAreaSamples(const opj_image_t& image, uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
  auto ceilDiv = [](uint64_t a, uint64_t b) { return (a + b - 1) / b; };
  uint64_t samples = 0;
  for (uint32_t c = 0; c < image.numcomps; ++c) {
    const uint64_t dx = std::max<uint32_t>(image.comps[c].dx, 1);
    const uint64_t dy = std::max<uint32_t>(image.comps[c].dy, 1);
    uint64_t component = 0;
    if (__builtin_mul_overflow(ceilDiv(x1, dx) - ceilDiv(x0, dx), ceilDiv(y1, dy) - ceilDiv(y0, dy), &component) ||
        __builtin_add_overflow(samples, component, &samples))
      return UINT64_MAX;
  }
  return samples;
}

// Past the frame's rows and columns nothing is decoded: an image larger than the frame is cut
// before OpenJPEG spends memory on it. False when the image, even cut, does not fit the frame:
// a codestream of many components, or of components finer than the first.
bool FitDecodeArea(opj_codec_t* codec, opj_image_t* image, const EncodedFrame& frame) {
  if (image->numcomps == 0 || image->x1 <= image->x0 || image->y1 <= image->y0) return false;
  const uint64_t dx = std::max<uint32_t>(image->comps[0].dx, 1);
  const uint64_t dy = std::max<uint32_t>(image->comps[0].dy, 1);
  const uint64_t x1 = std::min<uint64_t>(image->x1, image->x0 + frame.m_Columns * dx);
  const uint64_t y1 = std::min<uint64_t>(image->y1, image->y0 + frame.m_Rows * dy);
  if (!ImageFitsFrame(DecodedAreaSamples(*image, image->x0, image->y0, x1, y1), 1, 1, frame)) return false;
  if (x1 == image->x1 && y1 == image->y1) return true;
  return opj_set_decode_area(codec, image, static_cast<OPJ_INT32>(image->x0), static_cast<OPJ_INT32>(image->y0),
                             static_cast<OPJ_INT32>(x1), static_cast<OPJ_INT32>(y1));
}

// Whether the bytes at `at` are the marker of that code (ISO/IEC 15444-1 A.1).
bool IsMarker(std::span<const uint8_t> bytes, size_t at, uint8_t code) {
  return bytes.size() - at >= 2 && bytes[at] == 0xFF && bytes[at + 1] == code;
}

// The end of the marker segment at `at` (marker, then a length that counts itself), or 0 when
// the bytes there hold no whole one.
size_t SegmentEnd(std::span<const uint8_t> bytes, size_t at) {
  if (bytes.size() - at < 4 || bytes[at] != 0xFF) return 0;
  const size_t length = LoadBE16(bytes.data() + at + 2);
  return length >= 2 && length <= bytes.size() - at - 2 ? at + 2 + length : 0;
}

// How much of a codestream OpenJPEG is given: a truncated one only up to the start of a
// tile-part (A.4.2: SOT, marker segments, SOD, data) that ends before its first data byte.
// When a tile's data end right after SOD, OpenJPEG 2.5 reads past a buffer of its own and
// hands back the tile's memory unwritten; of a codestream that ends inside a tile-part header
// it decodes nothing, not even the whole tiles before. All the bytes when no tile-part is cut
// so.
size_t WithoutBareTilePart(std::span<const uint8_t> codestream) {
  constexpr uint8_t kSot = 0x90, kSod = 0x93;
  const size_t n = codestream.size();
  size_t p = 2;  // after SOC
  while (!IsMarker(codestream, p, kSot)) {
    p = SegmentEnd(codestream, p);
    if (p == 0) return n;
  }
  while (IsMarker(codestream, p, kSot)) {
    size_t q = SegmentEnd(codestream, p);
    while (q != 0 && !IsMarker(codestream, q, kSod)) q = SegmentEnd(codestream, q);
    if (q == 0 || n - q <= 2) return p;
    // Psot: the tile-part's length from its SOT; 0 for the last one.
    const uint32_t length = n - p >= 10 ? LoadBE32(codestream.data() + p + 6) : 0;
    if (length == 0 || length >= n - p) return n;
    p += length;
  }
  return n;
}

// The same for a JP2 file: the codestream in its Contiguous Codestream box (I.5.4) cut so. A
// box is its length (1: an 8-byte length follows the type; 0: up to the end), type and contents.
size_t Jp2WithoutBareTilePart(std::span<const uint8_t> file) {
  constexpr uint32_t kCodestreamBox = 0x6A703263;  // "jp2c"
  size_t at = 0;
  while (file.size() - at >= 8) {
    const uint32_t box = LoadBE32(file.data() + at);
    const size_t header = box == 1 ? 16 : 8;
    if (file.size() - at < header) break;
    if (LoadBE32(file.data() + at + 4) == kCodestreamBox) {
      const std::span<const uint8_t> codestream = file.subspan(at + header);
      return BeginsJ2kCodestream(codestream) ? at + header + WithoutBareTilePart(codestream) : file.size();
    }
    const uint8_t* wide = file.data() + at + 8;
    const uint64_t length = box == 1 ? uint64_t{LoadBE32(wide)} << 32 | LoadBE32(wide + 4) : box;
    if (length < header || length > file.size() - at) break;
    at += length;
  }
  return file.size();
}

// How an attempt at a frame ended: its image, or whether it failed in the decoding rather than
// before (a codestream that does not read or does not fit the frame).
struct J2kAttempt {
  J2kImage image;
  bool decodeTried = false;
};

// Reads and decodes the bytes as a codestream of the format on that many threads. Strict, a
// codestream that ends early fails; not strict, it decodes as far as it goes: every packet that
// arrived adds its code-blocks' passes, the rest of the image is what the missing coefficients
// give.
J2kAttempt DecodeAs(OPJ_CODEC_FORMAT format, std::span<const uint8_t> bytes, const EncodedFrame& frame, bool strict,
                    int threads) {
  J2kAttempt attempt;
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
  if (!codec) return attempt;
  opj_set_error_handler(codec.get(), DiscardMessage, nullptr);
  opj_set_warning_handler(codec.get(), DiscardMessage, nullptr);
  opj_set_info_handler(codec.get(), DiscardMessage, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters) ||
      !opj_decoder_set_strict_mode(codec.get(), strict ? OPJ_TRUE : OPJ_FALSE))
    return attempt;
  opj_codec_set_threads(codec.get(), threads);
  J2kMemoryStream memory{bytes.data(), bytes.size(), 0};
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(bytes.size(), OPJ_TRUE));
  if (!stream) return attempt;
  opj_stream_set_read_function(stream.get(), J2kStreamRead);
  opj_stream_set_skip_function(stream.get(), J2kStreamSkip);
  opj_stream_set_seek_function(stream.get(), J2kStreamSeek);
  opj_stream_set_user_data(stream.get(), &memory, nullptr);
  opj_stream_set_user_data_length(stream.get(), bytes.size());
  opj_image_t* header = nullptr;
  const bool read = opj_read_header(stream.get(), codec.get(), &header);
  J2kImage image(header);
  if (!read || !image || !FitDecodeArea(codec.get(), image.get(), frame)) return attempt;
  attempt.decodeTried = true;
  if (opj_decode(codec.get(), stream.get(), image.get())) attempt.image = std::move(image);
  return attempt;
}

// A whole codestream decodes strictly on as many threads as there are processors. Only one
// that fails to decode is read again, not strictly, for what arrived of it: and then on one
// thread, since OpenJPEG 2.5.0's non-strict mode on several threads crashes or hangs on some
// truncated codestreams.
J2kImage DecodeAsFarAsItGoes(OPJ_CODEC_FORMAT format, std::span<const uint8_t> bytes, const EncodedFrame& frame) {
  J2kAttempt strict = DecodeAs(format, bytes, frame, true, opj_get_num_cpus());
  if (strict.image || !strict.decodeTried) return std::move(strict.image);
  return DecodeAs(format, bytes, frame, false, 1).image;
}

}  // namespace

bool DecodeJ2k(const EncodedFrame& frame, uint8_t* out) {
  std::vector<uint8_t> storage;
  const std::span<const uint8_t> bytes = ContiguousFrameBytes(frame, storage);
  // OpenJPEG's decompressors read a bare codestream or a JP2 file, nothing else.
  J2kImage image;
  if (BeginsJ2kCodestream(bytes))
    image = DecodeAsFarAsItGoes(OPJ_CODEC_J2K, bytes.first(WithoutBareTilePart(bytes)), frame);
  else if (BeginsJp2File(bytes))
    image = DecodeAsFarAsItGoes(OPJ_CODEC_JP2, bytes.first(Jp2WithoutBareTilePart(bytes)), frame);
  if (!image) return false;
  const uint32_t components = std::min<uint32_t>(image->numcomps, static_cast<uint32_t>(frame.m_SamplesPerPixel));
  for (uint32_t c = 0; c < components; ++c) {
    const opj_image_comp_t& component = image->comps[c];
    if (!component.data) continue;
    for (uint64_t row = 0; row < std::min<uint64_t>(component.h, frame.m_Rows); ++row)
      StoreSamples(frame, out, row, static_cast<int>(c), component.data + row * component.w, component.w, 1);
  }
  return true;
}
