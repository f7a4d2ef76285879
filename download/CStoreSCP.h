#pragma once
// The responses of the Storage SCP: C-STORE (PS3.7 9.3.1.2) and C-ECHO (PS3.7 9.3.5.2), each
// as a whole P-DATA-TF PDU.
#include <cstdint>
#include <memory>
#include <string>

#include "download/NetCodec.h"
#include "download/NetUtilities.h"

// Statuses this side answers with (PS3.4 B.2.3).
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusOutOfResources = 0xA700;
constexpr uint16_t kStatusCannotUnderstand = 0xC000;

// Writes one line about a refused C-STORE request to the standard error stream: its Affected
// SOP Instance UID, the status sent and the reason, so that whoever runs the program from a
// terminal, or supports it, can tell which object of a download is missing and why.
void ReportRefusedStore(const MCNetFieldArray& request, uint16_t status, const std::string& reason);

class MCNetCStoreSCP : public MCNetUtilities {
 public:
  // The request's command turned into the response: Message ID Being Responded To in place
  // of the Message ID, the request's Command Field with bit 15 set (0x8001 for a C-STORE,
  // 0x8030 for a C-ECHO; PS3.7 E.1), no data set, the status; Priority and the Move
  // Originator elements go. `response` receives the command; the result is the P-DATA-TF
  // PDU with it as one command PDV of the context, or null when it cannot be encoded.
  std::unique_ptr<MCNetData> BuildResponse(MCNetFieldArray request, uint8_t contextId, MCNetFieldArray& response,
                                           uint16_t status = kStatusSuccess) const;
};
