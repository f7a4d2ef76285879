// A-ASSOCIATE-RQ bytes from the network: the parse, and the accept built from what it took.
#include <cstddef>
#include <cstdint>

#include "download/Association.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MCNetAAssociate parameters;
  MCNetAssociationData association;
  uint8_t header[kAssociateHeaderSize];
  size_t position = 0;
  if (!parameters.ParseAssociateRequest(data, size, association, header, position)) return 0;
  if (position != size) __builtin_trap();
  // Every UID of a usable request fits its sub-item, so the accept can always be built.
  if (!parameters.BuildAssociateAccept(header, association)) __builtin_trap();
  return 0;
}
