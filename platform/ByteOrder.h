/*
 * Each value is built from or split into single bytes with shifts, so the result is the same on
 * any host byte order and the pointer needs no alignment. The 64-bit and float loads reuse the
 * 32-bit load, and the float loads copy its bit pattern into the floating type.
 */
#pragma once
// Loads and stores of fixed-width numbers at any alignment, in a stated byte order.
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t LoadLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The bytes 0x34 0x12 give 0x1234. b[1] is promoted to int before the shift, so shifting it by 8
  // cannot overflow.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // Each byte is widened to uint32_t before its shift because a promoted int shifted left by 24
  // would overflow for bytes of 0x80 and above.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The first four bytes form the low half and the next four form the high half.
  return static_cast<uint64_t>(LoadLE32(b)) | (static_cast<uint64_t>(LoadLE32(b + 4)) << 32);
}
// IEEE 754 single and double precision numbers stored little endian.
inline float LoadFloat32(const void* p) {
  const uint32_t bits = LoadLE32(p);
  float value;
  // memcpy carries the bits over unchanged and avoids the strict-aliasing breach that a pointer
  // cast would cause.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline double LoadFloat64(const void* p) {
  const uint64_t bits = LoadLE64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline uint16_t LoadBE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t LoadBE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline void StoreLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // Byte i takes bits 8i to 8i+7, so 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreBE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void StoreBE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // Byte i takes bits from the top down, so 0x11223344 is written as 11 22 33 44.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// Reverses the bytes of every whole unit of `unit` bytes (2, 4 or 8) in place; a trailing
// partial unit stays as it is.
inline void SwapUnitsInPlace(uint8_t* bytes, size_t count, size_t unit) {
  // A unit of 0 or 1 has nothing to reverse, and a unit of 0 would never advance i in the loop
  // below.
  if (unit < 2) return;
  for (size_t i = 0; i + unit <= count; i += unit)
    for (size_t a = i, b = i + unit - 1; a < b; ++a, --b) {
      uint8_t t = bytes[a];
      bytes[a] = bytes[b];
      bytes[b] = t;
    }
}
