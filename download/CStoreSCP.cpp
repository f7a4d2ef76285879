/*
 * Turns a C-STORE or C-ECHO request into the Storage SCP's response and reports refused stores.
 * BuildResponse reuses the request's command: it rewrites the Message ID, the Command Field, the
 * data set type and the status, then wraps the encoded command in one P-DATA-TF PDU.
 */
#include "download/CStoreSCP.h"

#include <cstdio>
#include <new>

#include "platform/ByteOrder.h"

namespace {

void SetCommandWord(MCNetFieldArray& command, uint16_t element, uint16_t value) {
  // Little-endian, as command values are: 0x8001 becomes {0x01, 0x80}.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  MCNetField field;
  field.SetCommandValue(element, bytes);
  command.SetField(field);
}

// The request's Affected SOP Instance UID as printable text: whatever a sender put there is
// written to a terminal, so control bytes become "?", and a value longer than any UID is cut.
std::string AffectedInstanceText(const MCNetFieldArray& request) {
  constexpr size_t kLongestUid = 64;
  const MCNetField* field = request.FindField(0x0000, 0x1000);
  size_t length = field ? field->m_Value.size() : 0;
  while (length > 0 && (field->m_Value[length - 1] == 0 || field->m_Value[length - 1] == ' ')) --length;  // padding
  if (length == 0) return "(none)";
  std::string text;
  for (size_t i = 0; i < length && i < kLongestUid; ++i) {
    const uint8_t byte = field->m_Value[i];
    text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
  }
  // "..." marks a value cut at 64 characters.
  return length > kLongestUid ? text + "..." : text;
}

}  // namespace

void ReportRefusedStore(const MCNetFieldArray& request, uint16_t status, const std::string& reason) {
  // One write for the whole line, so that lines of other threads never cut into it.
  fprintf(stderr, "tessavo: C-STORE of SOP Instance UID %s refused with status %04X: %s\n",
          AffectedInstanceText(request).c_str(), status, reason.c_str());
}

std::unique_ptr<MCNetData> MCNetCStoreSCP::BuildResponse(MCNetFieldArray request, uint8_t contextId,
                                                         MCNetFieldArray& response, uint16_t status) const {
  // Falls back to C-STORE (0x0001) when the Command Field is missing or not two bytes, giving
  // 0x8001.
  uint16_t requestField = 0x0001;
  if (const MCNetField* field = request.FindField(0x0000, 0x0100); field && field->m_Value.size() == 2)
    requestField = LoadLE16(field->m_Value.data());
  response = std::move(request);
  if (const MCNetField* messageId = response.FindField(0x0000, 0x0110)) {
    MCNetField respondedTo = *messageId;
    respondedTo.m_Element = 0x0120;
    respondedTo.LookUpName();
    // The copy goes in before the original Message ID is removed.
    response.InsertField(respondedTo);
    response.RemoveField(0x0000, 0x0110);
  }
  SetCommandWord(response, 0x0100, requestField | 0x8000);
  // 0x0101 as Command Data Set Type means no data set follows.
  SetCommandWord(response, 0x0800, 0x0101);
  SetCommandWord(response, 0x0900, status);
  response.RemoveField(0x0000, 0x0700);
  response.RemoveField(0x0000, 0x1030);
  response.RemoveField(0x0000, 0x1031);

  std::vector<uint8_t> encoded;
  // The limit keeps n + 6 within 32 bits.
  if (!response.Encode(encoded) || encoded.size() > 0xFFFFFFFFu - 6) return nullptr;
  const auto n = static_cast<uint32_t>(encoded.size());
  try {
    std::vector<uint8_t> pdu(12 + encoded.size());
    pdu[0] = 0x04;
    pdu[1] = 0x00;
    // The PDU length counts everything after the 6-byte header, so a 100-byte command gives a PDU
    // length of 106 and a PDV length of 102 in a 112-byte PDU.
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
