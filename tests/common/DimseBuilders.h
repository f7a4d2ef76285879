#pragma once
// Builders of DIMSE commands and P-DATA-TF PDUs (PS3.7 Annex E, PS3.8 9.3.5) for tests.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"

namespace dimse {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kCTImageStorage = "1.2.840.10008.5.1.4.1.1.2";

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// One implicit VR little endian element.
inline Bytes Element(uint16_t element, const Bytes& value) {
  Bytes b = {0, 0, uint8_t(element & 0xFF), uint8_t(element >> 8)};  // group 0000
  b.push_back(uint8_t(value.size()));
  b.push_back(uint8_t(value.size() >> 8));
  b.push_back(0);
  b.push_back(0);
  Append(b, value);
  return b;
}
inline Bytes Word(uint16_t v) { return {uint8_t(v & 0xFF), uint8_t(v >> 8)}; }
inline Bytes Uid(std::string text) {
  if (text.size() % 2) text.push_back('\0');
  return Bytes(text.begin(), text.end());
}

// (0000,0000) with the length of what follows, then the elements.
inline Bytes WithGroupLength(const Bytes& elements) {
  Bytes length(4);
  StoreLE32(length.data(), static_cast<uint32_t>(elements.size()));
  Bytes b = Element(0x0000, length);
  Append(b, elements);
  return b;
}

// A C-STORE request as storescu sends it, with a Move Originator AE title too.
inline Bytes StoreRequest(uint16_t messageId, const std::string& instance, bool groupLength = true,
                          uint16_t commandField = 0x0001, uint16_t dataSetType = 0x0000) {
  Bytes e = Element(0x0002, Uid(kCTImageStorage));
  Append(e, Element(0x0100, Word(commandField)));
  Append(e, Element(0x0110, Word(messageId)));
  Append(e, Element(0x0700, Word(0x0000)));
  Append(e, Element(0x0800, Word(dataSetType)));
  Append(e, Element(0x1000, Uid(instance)));
  Append(e, Element(0x1030, Uid("MOVER")));
  return groupLength ? WithGroupLength(e) : e;
}

// A PDV item: length, context ID, control byte (bit 0 command, bit 1 last fragment), value.
inline Bytes Pdv(uint8_t context, uint8_t control, const Bytes& value) {
  Bytes b = BE32(static_cast<uint32_t>(value.size() + 2));
  b.push_back(context);
  b.push_back(control);
  Append(b, value);
  return b;
}

// A P-DATA-TF PDU holding the PDVs.
inline Bytes Pdu(const std::vector<Bytes>& pdvs) {
  Bytes body;
  for (const Bytes& pdv : pdvs) Append(body, pdv);
  Bytes b = {0x04, 0x00};
  Append(b, BE32(static_cast<uint32_t>(body.size())));
  Append(b, body);
  return b;
}

inline const Bytes kReleaseRq = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};
inline const Bytes kReleaseRp = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};
inline const Bytes kAbort = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};

}  // namespace dimse
