#include <charls/charls.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dicom/DicomTag.h"
#include "imaging/FrameCodecs.h"

namespace {

struct DecoderDeleter {
  void operator()(charls_jpegls_decoder* decoder) const { charls_jpegls_decoder_destroy(decoder); }
};

// Copies a decoded image whose layout is not the frame's into the frame: cut to its rows and
// columns, samples widened or cut to its container, planes interleaved.
template <typename Value>
void StoreImage(const Value* values, const charls_frame_info& info, bool planar, const EncodedFrame& frame,
                uint8_t* out) {
  const size_t width = info.width;
  const size_t height = info.height;
  const auto components = static_cast<size_t>(info.component_count);
  for (size_t row = 0; row < std::min<size_t>(height, frame.m_Rows); ++row)
    for (size_t c = 0; c < components; ++c) {
      const Value* first = planar ? values + (c * height + row) * width : values + row * width * components + c;
      StoreSamples(frame, out, row, static_cast<int>(c), first, width, planar ? 1 : components);
    }
}

// Decodes into a zero-filled buffer of CharLS's layout, then stores that into the frame; true
// when the whole image was decoded, false also when memory for the buffer runs out.
template <typename Value>
bool DecodeThroughCopy(charls_jpegls_decoder* decoder, size_t needed, const charls_frame_info& info, bool planar,
                       const EncodedFrame& frame, uint8_t* out) {
  const size_t count = (needed + sizeof(Value) - 1) / sizeof(Value);
  HeapBytes decoded(static_cast<uint8_t*>(calloc(count, sizeof(Value))));
  if (!decoded) return false;
  const bool complete =
      charls_jpegls_decoder_decode_to_buffer(decoder, decoded.get(), needed, 0) == charls::jpegls_errc::success;
  StoreImage(reinterpret_cast<const Value*>(decoded.get()), info, planar, frame, out);
  return complete;
}

// Whether the bytes end with an end-of-image marker, perhaps followed by the pad byte of a
// codestream of odd length.
bool EndsWithEndOfImage(std::span<const uint8_t> bytes) {
  size_t n = bytes.size();
  if (n > 0 && bytes[n - 1] == 0) --n;
  return n >= 2 && bytes[n - 2] == 0xFF && bytes[n - 1] == 0xD9;
}

bool AnyNonZero(const uint8_t* bytes, size_t size) {
  return std::any_of(bytes, bytes + size, [](uint8_t b) { return b != 0; });
}

}  // namespace

bool DecodeJpegLs(const EncodedFrame& frame, uint8_t* out) {
  std::vector<uint8_t> storage;
  std::span<const uint8_t> bytes = ContiguousFrameBytes(frame, storage);
  // Data that end without an end-of-image marker get one: CharLS 2.4 spends seconds on every
  // image whose bytes simply run out, and stops at once at the marker, with the same samples.
  if (!bytes.empty() && !EndsWithEndOfImage(bytes)) {
    if (storage.empty()) storage.assign(bytes.begin(), bytes.end());
    storage.push_back(0xFF);
    storage.push_back(0xD9);
    bytes = storage;
  }
  std::unique_ptr<charls_jpegls_decoder, DecoderDeleter> decoder(charls_jpegls_decoder_create());
  constexpr auto kSuccess = charls::jpegls_errc::success;
  charls_frame_info info{};
  charls_interleave_mode interleave{};
  size_t needed = 0;
  if (!decoder || bytes.empty() ||
      charls_jpegls_decoder_set_source_buffer(decoder.get(), bytes.data(), bytes.size()) != kSuccess ||
      charls_jpegls_decoder_read_header(decoder.get()) != kSuccess ||
      charls_jpegls_decoder_get_frame_info(decoder.get(), &info) != kSuccess ||
      charls_jpegls_decoder_get_interleave_mode(decoder.get(), &interleave) != kSuccess ||
      charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &needed) != kSuccess ||
      !ImageFitsFrame(info.width, info.height, static_cast<uint64_t>(info.component_count), frame) ||
      !ImageBytesFitFrame(needed, frame))
    return false;
  const int valueBytes = info.bits_per_sample <= 8 ? 1 : 2;
  const bool planar = interleave == charls::interleave_mode::none && info.component_count > 1;
  const uint64_t size = DecodedFrameSize(frame);
  const bool inPlace = info.width == frame.m_Columns && info.height == frame.m_Rows &&
                       info.component_count == frame.m_SamplesPerPixel &&
                       valueBytes == SampleBytes(frame.m_BitsAllocated) && !planar;
  bool complete = false;
  if (inPlace) complete = charls_jpegls_decoder_decode_to_buffer(decoder.get(), out, size, 0) == kSuccess;
  else if (valueBytes == 1) complete = DecodeThroughCopy<uint8_t>(decoder.get(), needed, info, planar, frame, out);
  else complete = DecodeThroughCopy<uint16_t>(decoder.get(), needed, info, planar, frame, out);
  // CharLS stops at the first fault and says nothing of the lines it delivered before.
  return complete || AnyNonZero(out, size);
}
