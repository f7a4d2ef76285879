/*
 * Checks the code-page conversions against fixed byte strings. Each table entry must encode from
 * wide text to exactly its bytes and decode back to the same text. Further cases pin down several
 * behaviours: bad input decodes to U+FFFD while decoding goes on, characters a code page lacks
 * become '?', and unknown code page numbers fall back. They also cover how the per-set decoders
 * answer cell by cell and that two threads can convert at once.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

// One case used in both directions, so an entry that passes one way but not the other still fails
// the test.
struct RoundTrip {
  uint16_t codePage;
  const wchar_t* text;
  std::string bytes;
};

// Bytes as Python's codecs write them, an implementation independent of glibc.
const RoundTrip kRoundTrips[] = {
    {0, L"\u20ac\u0152 caf\u00e9", "\x80\x8c caf\xe9"},
    {874, L"\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22", "\xc0\xd2\xc9\xd2\xe4\xb7\xc2"},
    {932, L"\uff94\uff8f\uff80\uff9e\u5c71\u7530", "\xd4\xcf\xc0\xde\x8eR\x93" "c"},
    {949, L"Hong^\ud64d\uae38\ub3d9", "Hong^\xc8\xab\xb1\xe6\xb5\xbf"},
    {28591, L"Buc^J\u00e9r\u00f4me", "Buc^J\xe9r\xf4me"},
    {28592, L"\u0141\u00f3d\u017a", "\xa3\xf3" "d\xbc"},
    {28595, L"\u041b\u044e\u043a", "\xbb\xee\xda"},
    {28596, L"\u0642\u0628\u0627\u0646\u064a", "\xe2\xc8\xc7\xe6\xea"},
    {28597, L"\u0394\u03b9\u03bf\u03bd", "\xc4\xe9\xef\xed"},
    {28598, L"\u05e9\u05e8\u05d5\u05df", "\xf9\xf8\xe5\xef"},
    {28599, L"\u015e\u0131k", "\xde\xfdk"},
    {936, L"\u5f20\u4e09^\u674e\u56db\u20ac", "\xd5\xc5\xc8\xfd^\xc0\xee\xcb\xc4\x80"},
    {54936, L"\u738b\u5c0f\u4e1c\u20ac\U0001F600", "\xcd\xf5\xd0\xa1\xb6\xab\xa2\xe3\x94" "9\xfc" "6"},
    {65001, L"\u738b^\u5c0f", "\xe7\x8e\x8b^\xe5\xb0\x8f"},
    {50222, L"Yamada\u5c71\u7530", "Yamada\x1b$B;3ED\x1b(B"},
    {50222, L"a\uff94\uff8f\u4e02", "a\x0e" "TO\x0f\x1b$(D0!\x1b(B"},
};

// Both directions are checked for every entry, and the code page is streamed into each expectation
// because the loop gives no other clue which row failed.
TEST(CodePage, RoundTrips) {
  for (const auto& c : kRoundTrips) {
    EXPECT_EQ(EncodeCodePage(c.codePage, c.text), c.bytes) << c.codePage;
    EXPECT_EQ(DecodeCodePage(c.codePage, c.bytes), c.text) << c.codePage;
  }
}

// The expected text goes on past each replacement, so a decoder that stopped at the first bad byte
// or swallowed the bytes after it would fail on the characters that follow.
TEST(CodePage, BadBytesBecomeReplacementsAndDecodingGoesOn) {
  struct Case {
    uint16_t codePage;
    std::string bytes;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, "a\x81" "b", L"a\ufffd" "b"},              // a hole of Windows-1252
      {28596, "\xa1\xc7", L"\ufffd\u0627"},          // a hole of ISO 8859-6
      {874, "\xdb", L"\ufffd"},
      {932, "\x82" "A\x82\xa0", L"\ufffd" "A\u3042"},  // bad trail byte: the ASCII after it survives
      {932, "ab\x93", L"ab\ufffd"},                  // cut off at the end
      {949, "\xff" "x\xc8\xab", L"\ufffd" "x\ud64d"},
      {54936, "\x81" "0", L"\ufffd" "0"},            // a four-byte sequence cut short
      {65001, "a\xff" "b", L"a\ufffd" "b"},
      {50222, "\x1b$B;", L"\ufffd"},                 // half a JIS X 0208 pair
      {50222, "\x1b(Zx\x1b$B\x7f!", L"\ufffd(Zx\x7f\ufffd"},  // unknown escape; DEL inside a two-byte run
      {50222, "\x1b$B\x22\x2f\x1b(B", L"\ufffd"},    // unassigned cell
  };
  // The raw bytes join the code page in the failure message; together they identify the row even
  // when the bytes print unreadably.
  for (const auto& c : cases) EXPECT_EQ(DecodeCodePage(c.codePage, c.bytes), c.text) << c.codePage << " " << c.bytes;
}

// Each missing character becomes a single '?' while its neighbours still encode normally; the last
// call passes a value above the Unicode range, which must also give '?' rather than fail.
TEST(CodePage, MissingCharactersEncodeAsQuestionMarks) {
  EXPECT_EQ(EncodeCodePage(28591, L"J\u00e9\u5c71"), "J\xe9?");
  EXPECT_EQ(EncodeCodePage(0, L"\u0141x"), "?x");
  EXPECT_EQ(EncodeCodePage(932, L"\ud64d=\u5c71"), "?=\x8eR");
  EXPECT_EQ(EncodeCodePage(949, L"\u00e9\ud64d"), "?\xc8\xab");
  EXPECT_EQ(EncodeCodePage(50222, L"\u5c71\ud64d"), "\x1b$B;3\x1b(B?");
  EXPECT_EQ(EncodeCodePage(28595, std::wstring(1, static_cast<wchar_t>(0x110000))), "?");
}

// An unknown number decodes as code page 0 does, so the code page 0 row of the round-trip table
// predicts its result; asking the single-byte decoder about a multi-byte code page gives U+FFFD.
TEST(CodePage, UnknownNumberActsAsAnsi) {
  EXPECT_EQ(DecodeCodePage(1234, "\x80"), L"\u20ac");
  EXPECT_EQ(DecodeSingleByte(932, 0x41), L'\ufffd');  // not a single-byte code page
}

// The set decoders are called directly with byte pairs. 0xBB,0xB3 is 0x3B,0x33 with 0x80 added to
// each byte, and decodes alike; a lead byte of 0x20 gives U+FFFD.
TEST(CodePage, SetsOfIso2022) {
  EXPECT_EQ(DecodeDoubleByte(DoubleByteSet::JisX0208, 0x3B, 0x33), L'\u5c71');
  EXPECT_EQ(DecodeDoubleByte(DoubleByteSet::JisX0208, 0xBB, 0xB3), L'\u5c71');  // GR form
  EXPECT_EQ(DecodeDoubleByte(DoubleByteSet::JisX0212, 0x30, 0x21), L'\u4e02');
  EXPECT_EQ(DecodeDoubleByte(DoubleByteSet::KsX1001, 0x48, 0x2B), L'\ud64d');
  EXPECT_EQ(DecodeDoubleByte(DoubleByteSet::Gb2312, 0x4D, 0x75), L'\u738b');
  EXPECT_EQ(DecodeDoubleByte(DoubleByteSet::Gb2312, 0x20, 0x21), L'\ufffd');
  EXPECT_EQ(DecodeJisX0201Katakana(0xB1), L'\uff71');
  EXPECT_EQ(DecodeJisX0201Katakana(0x60), L'\ufffd');
  EXPECT_EQ(DecodeSingleByte(28597, 0xC4), L'\u0394');
}

// Each thread keeps its own iconv state; two decoding threads must not disturb each other.
TEST(CodePage, TwoThreadsDecodeAtOnce) {
  // Each thread repeats a decode and an encode up to 300 times and stops at its first mismatch;
  // each writes only its own flag, so neither reads what the other writes.
  auto work = [](uint16_t codePage, const std::string& bytes, const std::wstring& text, bool* ok) {
    for (int i = 0; i < 300 && *ok; ++i)
      *ok = DecodeCodePage(codePage, bytes) == text && EncodeCodePage(codePage, text) == bytes;
  };
  bool ok1 = true, ok2 = true;
  // The two threads use different multi-byte code pages, so conversion state mixed between them
  // shows as a mismatch in one thread's results.
  std::thread first(work, 932, std::string("\x8eR\x93" "c\xd4"), std::wstring(L"\u5c71\u7530\uff94"), &ok1);
  std::thread second(work, 54936, std::string("\xcd\xf5\x94" "9\xfc" "6"), std::wstring(L"\u738b\U0001F600"), &ok2);
  // Both threads are joined before their flags are read, which also makes the threads' last writes
  // visible here.
  first.join();
  second.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
