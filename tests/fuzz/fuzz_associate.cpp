// A-ASSOCIATE-RQ bytes from the network: the parse, the same bytes cut short, and the accept
// built from what the parse took.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "download/Association.h"
#include "platform/ByteOrder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MCNetAAssociate parameters;
  MCNetAssociationData association;
  uint8_t header[kAssociateHeaderSize];
  size_t position = 0;
  if (!parameters.ParseAssociateRequest(data, size, association, header, position)) return 0;
  if (position != size) __builtin_trap();
  // Without its last byte the request is not yet whole, so more bytes may still complete it.
  MCNetAAssociate cut;
  MCNetAssociationData cutAssociation;
  uint8_t cutHeader[kAssociateHeaderSize];
  if (cut.ParseAssociateRequest(data, size - 1, cutAssociation, cutHeader, position) || !cut.m_NeedMore)
    __builtin_trap();
  std::vector<std::vector<std::wstring>> proposed;
  for (const MCNetPresentationContext& context : association.m_PresentationContexts)
    proposed.push_back(context.m_TransferSyntaxes);
  // Every UID of a usable request fits its sub-item, so the accept can always be built: its
  // length covers its bytes, it echoes the request's bytes 10 to 73, and each context is
  // accepted with one of the syntaxes it proposed (the empty one when it proposed none).
  const std::unique_ptr<MCNetData> accept = parameters.BuildAssociateAccept(header, association);
  if (!accept) __builtin_trap();
  const uint8_t* bytes = accept->Data();
  if (accept->Length() < kAssociateHeaderSize || bytes[0] != 0x02 || LoadBE32(bytes + 2) + 6 != accept->Length() ||
      memcmp(bytes + 10, header + 10, kAssociateHeaderSize - 10) != 0)
    __builtin_trap();
  for (size_t i = 0; i < proposed.size(); ++i) {
    const std::vector<std::wstring>& syntaxes = association.m_PresentationContexts[i].m_TransferSyntaxes;
    if (syntaxes.size() != 1) __builtin_trap();
    const bool offered = std::find(proposed[i].begin(), proposed[i].end(), syntaxes[0]) != proposed[i].end();
    const bool anyOffered =
        std::any_of(proposed[i].begin(), proposed[i].end(), [](const std::wstring& uid) { return !uid.empty(); });
    if (syntaxes[0].empty() ? anyOffered : !offered) __builtin_trap();
  }
  return 0;
}
