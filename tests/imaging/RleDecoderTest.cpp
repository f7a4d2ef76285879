/*
 * Tests the RLE frame decoder on fragments built by hand. Each fragment is a 64-byte header
 * holding a little-endian segment count and segment offsets, followed by the segments. Each one is
 * decoded into a buffer sized by DecodedFrameSize, and the result is compared as hex with the
 * expected bytes. The cases cover run kinds, segment layouts per bit depth and sample count, bad
 * offsets, and fragments the decoder refuses.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/PydicomOracle.h"
#include "imaging/FrameCodecs.h"

namespace {

// Writes upper-case digits, two per byte, so results compare directly with the case table's
// strings; the buffer holds two digits plus the terminator.
std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[4];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text;
}

// The bytes of hex digits, as a string.
std::string Unhex(const std::string& hex) {
  const Bytes bytes = FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// Overwrites four existing bytes, low byte first; `at + 3` must already lie inside `out`, since
// nothing grows the string.
void Put32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}

// A fragment of the segments (hex) behind a header that gives their count and offsets.
std::string Fragment(const std::vector<std::string>& segments) {
  // Offsets count from the fragment's start, so the first segment sits at 64: for segments
  // "010102" and "010304" the header reads count 2 and offsets 64 and 67.
  std::string fragment(64, '\0');
  Put32(fragment, 0, static_cast<uint32_t>(segments.size()));
  for (size_t k = 0; k < segments.size(); ++k) {
    Put32(fragment, 4 + 4 * k, static_cast<uint32_t>(fragment.size()));
    fragment += Unhex(segments[k]);
  }
  return fragment;
}

// `hex` is filled even when DecodeRle refuses, so a failure message still shows what was written.
struct Decoded {
  bool ok = false;
  std::string hex;
};

Decoded Decode(uint32_t rows, uint32_t columns, int bits, int samples, const std::vector<std::string>& fragments) {
  EncodedFrame frame;
  frame.m_Rows = rows;
  frame.m_Columns = columns;
  frame.m_BitsAllocated = frame.m_BitsStored = bits;
  frame.m_SamplesPerPixel = samples;
  for (const std::string& f : fragments)
    frame.m_Fragments.emplace_back(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  // The vector starts zeroed, so bytes that an ended or empty segment never reaches read as 00, as
  // several expectations assume.
  std::vector<uint8_t> out(DecodedFrameSize(frame));
  Decoded result;
  result.ok = DecodeRle(frame, out.data());
  result.hex = Hex(out);
  return result;
}

}  // namespace

TEST(RleDecoder, DecodesEveryConformantLayout) {
  // Offsets that point backwards or past the fragment, for the header cases.
  std::string backwards = Fragment({"010102", "010304"});
  // 40 lies inside the header, below the first segment's offset of 64.
  Put32(backwards, 8, 40);
  std::string beyond = Fragment({"010102", "010304"});
  Put32(beyond, 8, 10000);
  std::string countSaysThree = Fragment({"FE0702010203"});
  Put32(countSaysThree, 0, 3);
  std::string oneColourSegment = Fragment({"05010203040506"});
  // Segment "0207" announces a three-byte literal run, but only 07 is inside it; splitting at 65
  // leaves the control byte in the first fragment and 07 08 09 in the second.
  const std::string twoHalves = Fragment({"0207"}) + Unhex("0809");
  const struct {
    const char* what;
    uint32_t rows, columns;
    int bits, samples;
    std::vector<std::string> fragments;
    const char* expected;
  } cases[] = {
      {"a replicate run, then a literal run", 1, 6, 8, 1, {Fragment({"FE0702010203"})}, "070707010203"},
      {"-128 between runs changes nothing", 1, 2, 8, 1, {Fragment({"0005800006"})}, "0506"},
      {"a literal run past the fragment end ends the segment", 1, 3, 8, 1, {Fragment({"0009050102"})}, "090000"},
      {"a literal run one byte past its segment ends it: the next segment's control byte is no pixel", 1, 3, 16, 1,
       {Fragment({"020A0B", "010C0D"})}, "0C000D000000"},
      {"a replicate run without its byte ends the segment", 1, 2, 8, 1, {Fragment({"0009FF"})}, "0900"},
      {"a run beyond the frame is cut to it", 1, 2, 8, 1, {Fragment({"FD07"})}, "0707"},
      {"the header's segment count is not consulted", 1, 6, 8, 1, {countSaysThree}, "070707010203"},
      {"8-bit colour: one segment per sample, interleaved", 1, 2, 8, 3, {Fragment({"010A0B", "010C0D", "010E0F"})},
       "0A0C0E0B0D0F"},
      {"colour in one segment of triplets", 1, 2, 8, 3, {oneColourSegment}, "010203040506"},
      {"16 bits: the high bytes' segment first", 1, 2, 16, 1, {Fragment({"010102", "010304"})}, "03010402"},
      {"16-bit colour", 1, 1, 16, 3, {Fragment({"0012", "0034", "0056", "0078", "009A", "00BC"})}, "34127856BC9A"},
      {"32 bits", 1, 1, 32, 1, {Fragment({"0011", "0022", "0033", "0044"})}, "44332211"},
      {"32-bit colour", 1, 1, 32, 3,
       {Fragment({"0001", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009", "000A", "000B", "000C"})},
       "04030201080706050C0B0A09"},
      {"an offset pointing backwards: that segment is empty", 1, 2, 16, 1, {backwards}, "00010002"},
      {"an offset past the fragment: that segment is empty", 1, 2, 16, 1, {beyond}, "00010002"},
      {"a frame over two fragments", 1, 3, 8, 1, {twoHalves.substr(0, 65), twoHalves.substr(65)}, "070809"},
  };
  for (const auto& c : cases) {
    const Decoded decoded = Decode(c.rows, c.columns, c.bits, c.samples, c.fragments);
    EXPECT_TRUE(decoded.ok) << c.what;
    EXPECT_EQ(decoded.hex, c.expected) << c.what;
  }
}

TEST(RleDecoder, RefusesFragmentsItCannotHold) {
  EXPECT_FALSE(Decode(1, 2, 8, 1, {std::string(63, '\0')}).ok) << "shorter than the header";
  EXPECT_FALSE(Decode(1, 2, 8, 1, {}).ok) << "no fragment";
  // Four 32-bit samples need 16 segments, one more than the 15 offset words the header has room
  // for.
  EXPECT_FALSE(Decode(1, 1, 32, 4, {Fragment({"0001"})}).ok) << "16 segments";
}
