#include "download/CStoreSCP.h"

#include <new>

#include "platform/ByteOrder.h"

namespace {

void SetCommandWord(MCNetFieldArray& command, uint16_t element, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  MCNetField field;
  field.SetCommandValue(element, bytes);
  command.SetField(field);
}

}  // namespace

std::unique_ptr<MCNetData> MCNetCStoreSCP::BuildResponse(MCNetFieldArray request, uint8_t contextId,
                                                         MCNetFieldArray& response, uint16_t status) const {
  uint16_t requestField = 0x0001;
  if (const MCNetField* field = request.FindField(0x0000, 0x0100); field && field->m_Value.size() == 2)
    requestField = LoadLE16(field->m_Value.data());
  response = std::move(request);
  if (const MCNetField* messageId = response.FindField(0x0000, 0x0110)) {
    MCNetField respondedTo = *messageId;
    respondedTo.m_Element = 0x0120;
    respondedTo.LookUpName();
    response.InsertField(respondedTo);
    response.RemoveField(0x0000, 0x0110);
  }
  SetCommandWord(response, 0x0100, requestField | 0x8000);
  SetCommandWord(response, 0x0800, 0x0101);
  SetCommandWord(response, 0x0900, status);
  response.RemoveField(0x0000, 0x0700);
  response.RemoveField(0x0000, 0x1030);
  response.RemoveField(0x0000, 0x1031);

  std::vector<uint8_t> encoded;
  if (!response.Encode(encoded) || encoded.size() > 0xFFFFFFFFu - 6) return nullptr;
  const auto n = static_cast<uint32_t>(encoded.size());
  try {
    std::vector<uint8_t> pdu(12 + encoded.size());
    pdu[0] = 0x04;
    pdu[1] = 0x00;
    StoreBE32(pdu.data() + 2, n + 6);
    StoreBE32(pdu.data() + 6, n + 2);
    pdu[10] = contextId;
    pdu[11] = 0x03;  // command, last fragment
    std::copy(encoded.begin(), encoded.end(), pdu.begin() + 12);
    return std::make_unique<MCNetData>(std::move(pdu));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
