#include "dicom/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "platform/Text.h"

namespace {

// zlib counts in 32-bit units; larger inputs and outputs go through in pieces of this size.
constexpr uint64_t kPiece = uint64_t{1} << 30;

}  // namespace

bool IsDeflatedTransferSyntax(std::wstring_view uid) { return EqualsNoCaseAscii(uid, kDeflatedTransferSyntax); }

InflateResult InflateDataSet(const uint8_t* bytes, uint64_t size, uint64_t maxSize, HeapBytes& inflated,
                             uint64_t& inflatedSize) {
  inflated.reset();
  inflatedSize = 0;
  if (!bytes) return InflateResult::Broken;
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return InflateResult::Broken;
  // Data sets deflate to a third or so of their size; the buffer grows as the stream needs.
  uint64_t capacity = std::min<uint64_t>(maxSize, std::max<uint64_t>(size * 4, 64 * 1024));
  auto* buffer = static_cast<uint8_t*>(malloc(capacity ? capacity : 1));
  uint64_t used = 0, read = 0;
  InflateResult result = InflateResult::Broken;
  while (buffer) {
    if (used == capacity) {
      if (capacity == maxSize) {
        result = InflateResult::TooLarge;
        break;
      }
      capacity = capacity > maxSize / 2 ? maxSize : capacity * 2;
      auto* grown = static_cast<uint8_t*>(realloc(buffer, capacity));
      if (!grown) break;
      buffer = grown;
    }
    const uint64_t in = std::min(size - read, kPiece);
    const uint64_t out = std::min(capacity - used, kPiece);
    stream.next_in = const_cast<Bytef*>(bytes + read);
    stream.avail_in = static_cast<uInt>(in);
    stream.next_out = buffer + used;
    stream.avail_out = static_cast<uInt>(out);
    const int status = inflate(&stream, Z_NO_FLUSH);
    read += in - stream.avail_in;
    used += out - stream.avail_out;
    if (status == Z_STREAM_END) {
      result = InflateResult::Inflated;
      break;
    }
    // A stream that ends early, or bytes that are no deflate data.
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if (read == size && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  if (result != InflateResult::Inflated) {
    free(buffer);
    return result;
  }
  inflated.reset(buffer);
  inflatedSize = used;
  return result;
}
