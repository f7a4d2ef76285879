// Command sets from the network: the parse, and the round trip of what it accepted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "download/NetCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MCNetFieldArray array;
  if (!array.Parse(data, size)) return 0;
  std::vector<uint8_t> encoded;
  if (!array.Encode(encoded)) return 0;  // an empty array
  // What was accepted once encodes to bytes that parse back to the same encoding.
  MCNetFieldArray again;
  std::vector<uint8_t> reencoded;
  if (!again.Parse(encoded.data(), encoded.size()) || !again.Encode(reencoded) || reencoded != encoded)
    __builtin_trap();
  return 0;
}
