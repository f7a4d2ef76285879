/*
 * Exercises CDicomTag: how SetValue pads a value and picks between the 16-bit and 32-bit length
 * fields, how PadValue treats a value written straight into m_Data, the display, full and
 * formatted texts and their shortened parts, the numeric getters, VR guessing, deep copies with
 * re-pointed parents, pixel frame copies and Clear. The helpers build elements in two ways. Make
 * goes through SetValue and returns a copy. MakeShort writes the bytes and the 16-bit length
 * directly, as a stream reader would. Value reads back the stored bytes so that padding shows in
 * the comparisons.
 */
#include "dicom/DicomTag.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Views the string's characters as unsigned bytes without copying, so the pointer is valid only
// while the string lives, which here is the length of one SetValue call.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Reads GetLength bytes of the buffer, so a pad byte added by SetValue is part of the result; an
// element with no buffer gives an empty string.
std::string Value(const CDicomTag& tag) {
  if (!tag.m_Data.m_Bytes) return std::string();
  return std::string(reinterpret_cast<const char*>(tag.m_Data.m_Bytes.get()), tag.GetLength());
}

// An element of the given VR holding the bytes, set through SetValue.
CDicomTag Make(const std::wstring& vr, const std::string& bytes, uint16_t group = 0x0009, uint16_t element = 0x1000) {
  // Writes m_VR directly rather than through SetVR, so the code stays exactly as given, including
  // lower-case and unknown codes; SetVR would upper-case it.
  CDicomTag tag(group, element);
  tag.m_Representation.m_VR = vr;
  // An empty input skips SetValue, because SetValue rejects a zero length, and leaves the element
  // with no buffer and a length of 0.
  if (!bytes.empty()) {
    EXPECT_TRUE(tag.SetValue(Bytes(bytes), static_cast<uint32_t>(bytes.size())));
  }
  // Returns a copy, so every element built here has also passed through the copy constructor and
  // its bytes and length fields must survive it.
  return CDicomTag(tag);
}

// The same with the bytes as they are, in the 16-bit length field, the way a reader of an
// explicit-VR stream leaves a short value.
CDicomTag MakeShort(const std::wstring& vr, const std::string& bytes) {
  CDicomTag tag(0x0009, 0x1000);
  tag.m_Representation.m_VR = vr;
  // Allocates one byte more than the value, so an empty input never becomes a zero-size malloc;
  // the spare byte is not counted in the length.
  tag.m_Data.m_Bytes.reset(static_cast<uint8_t*>(malloc(bytes.size() + 1)));
  memcpy(tag.m_Data.m_Bytes.get(), bytes.data(), bytes.size());
  // Only m_ShortLength is set and no padding is added, so odd values such as the single byte 0xff
  // stay odd.
  tag.m_Data.m_ShortLength = static_cast<uint16_t>(bytes.size());
  return tag;
}

// Writes each value low byte first: LE16({512, 1024}) gives the bytes 00 02 00 04.
std::string LE16(std::initializer_list<uint16_t> values) {
  std::string out;
  for (uint16_t v : values) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  return out;
}

// Copies n bytes of an object's memory, so a float or double arrives in the host's own byte order.
std::string Raw(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

}  // namespace

// Known tags get their VR and name from the constructor, and (0009,0010) gets neither. Element
// 0000 of group 0011 is still named Group Length with VR UL.
TEST(DicomTag, ConstructedByTag) {
  CDicomTag rows(0x0028, 0x0010);
  EXPECT_EQ(rows.m_Representation.m_VR, L"US");
  EXPECT_EQ(rows.m_Name, L"Rows");
  EXPECT_EQ(rows.GetLength(), 0u);
  EXPECT_EQ(rows.m_Parent, nullptr);
  CDicomTag privateTag(0x0009, 0x0010);
  EXPECT_EQ(privateTag.m_Representation.m_VR, L"");
  EXPECT_EQ(privateTag.m_Name, L"");
  CDicomTag groupLength(0x0011, 0x0000);
  EXPECT_EQ(groupLength.m_Representation.m_VR, L"UL");
  EXPECT_EQ(groupLength.m_Name, L"Group Length");
}

// Each row gives the VR, the input, the expected 16-bit and 32-bit length fields and the stored
// bytes, and exactly one field is nonzero. Odd text gains a space, while UI, AT, OB, OD, OL, OV,
// SV and UV gain a zero byte. UN, SQ, US, FD and unknown codes keep an odd length.
TEST(DicomTag, SetValuePadsAndPicksTheLengthField) {
  const struct {
    const wchar_t* vr;
    std::string in;
    uint16_t shortLength;
    uint32_t longLength;
    std::string out;
  } cases[] = {
      {L"UI", "1.2", 4, 0, std::string("1.2\0", 4)},
      {L"OB", "abc", 0, 4, std::string("abc\0", 4)},
      {L"OW", "ab", 0, 2, "ab"},
      {L"UN", "ab", 0, 2, "ab"},
      {L"UN", "abc", 0, 3, "abc"},
      {L"SQ", "abc", 0, 3, "abc"},
      {L"LO", "abc", 4, 0, "abc "},
      {L"PN", "Doe", 4, 0, "Doe "},
      {L"AT", "abc", 4, 0, std::string("abc\0", 4)},
      {L"US", "abc", 3, 0, "abc"},  // binary numbers are left alone
      {L"FD", "abc", 3, 0, "abc"},
      {L"XX", "abc", 3, 0, "abc"},  // unknown codes too
      {L"UT", "abc", 0, 4, "abc "},
      {L"UC", "abc", 0, 4, "abc "},
      {L"UR", "abc", 0, 4, "abc "},  // UR has the 32-bit length like UT
      {L"OD", "abc", 0, 4, std::string("abc\0", 4)},
      {L"OL", "abc", 0, 4, std::string("abc\0", 4)},
      {L"OV", "abc", 0, 4, std::string("abc\0", 4)},
      {L"SV", "abc", 0, 4, std::string("abc\0", 4)},
      {L"UV", "abc", 0, 4, std::string("abc\0", 4)},
      {L"", "abc", 0, 4, "abc "},  // no VR: long length, padded as text
      {L"DA", "2020011", 8, 0, "2020011 "},
      {L"DA", "20200101", 8, 0, "20200101"},
      {L"DA", "2020.01.01", 10, 0, "2020.01.01"},
      // Ranges and lists of dates are padded, never cut.
      {L"DA", "20200101-20201231", 18, 0, "20200101-20201231 "},
      {L"DA", "20200101-", 10, 0, "20200101- "},
      {L"DA", "2020010", 8, 0, "2020010 "},
  };
  for (const auto& c : cases) {
    // Narrows the wide VR to chars one unit at a time for the trace message, which is enough for
    // these ASCII codes.
    SCOPED_TRACE(testing::Message() << std::string(c.vr, c.vr + wcslen(c.vr)) << " " << c.in);
    CDicomTag tag = Make(c.vr, c.in);
    EXPECT_EQ(tag.m_Data.m_ShortLength, c.shortLength);
    EXPECT_EQ(tag.m_Data.m_LongLength, c.longLength);
    EXPECT_EQ(Value(tag), c.out);
  }
}

TEST(DicomTag, SetValueLargeValuesAndItems) {
  // 65537 bytes of LO are padded to 65538, which is more than 16 bits can hold, so the value moves
  // to m_LongLength and m_ShortLength stays 0.
  CDicomTag big = Make(L"LO", std::string(65537, 'a'));
  EXPECT_EQ(big.m_Data.m_ShortLength, 0);
  EXPECT_EQ(big.m_Data.m_LongLength, 65538u);
  EXPECT_EQ(Value(big).back(), ' ');
  // Padding 65535 bytes to 65536 must not wrap the 16-bit field.
  CDicomTag edge = Make(L"LO", std::string(65535, 'a'));
  EXPECT_EQ(edge.m_Data.m_ShortLength, 0);
  EXPECT_EQ(edge.m_Data.m_LongLength, 65536u);
  // An item tag keeps the 32-bit field even after SetVR gives it a short-length code; SetVR also
  // upper-cases "cs".
  CDicomTag item(0xFFFE, 0xE000);
  item.SetVR(L"cs");
  EXPECT_EQ(item.m_Representation.m_VR, L"CS");
  ASSERT_TRUE(item.SetValue(Bytes("ab"), 2));
  EXPECT_EQ(item.m_Data.m_LongLength, 2u);

  CDicomTag tag = Make(L"LO", "x");
  // A null pointer or a zero length makes SetValue return false and leaves the earlier value, "x"
  // padded to "x ", in place.
  EXPECT_FALSE(tag.SetValue(nullptr, 4));
  EXPECT_FALSE(tag.SetValue(Bytes("ab"), 0));
  EXPECT_EQ(Value(tag), "x ");
}

TEST(DicomTag, PadValueOfDirectlyFilledValue) {
  // The reader fills m_Data itself and then asks for padding.
  CDicomTag tag(0x0008, 0x0060);  // Modality, CS
  // The buffer holds only the one byte, so PadValue must supply room for the space it adds.
  tag.m_Data.m_Bytes.reset(static_cast<uint8_t*>(malloc(1)));
  tag.m_Data.m_Bytes.get()[0] = 'M';
  tag.m_Data.m_ShortLength = 1;
  tag.PadValue();
  EXPECT_EQ(Value(tag), "M ");
  CDicomTag pixels(0x7FE0, 0x0010);  // OW, moved into the 32-bit field
  pixels.m_Data.m_Bytes.reset(static_cast<uint8_t*>(malloc(4)));
  memset(pixels.m_Data.m_Bytes.get(), 7, 4);
  // Pixel Data written with a 16-bit length is moved by PadValue into the 32-bit field; its even 4
  // bytes need no padding.
  pixels.m_Data.m_ShortLength = 4;
  pixels.PadValue();
  EXPECT_EQ(pixels.m_Data.m_ShortLength, 0);
  EXPECT_EQ(pixels.m_Data.m_LongLength, 4u);
  CDicomTag sequence(0x0008, 0x1140);
  // The undefined-length marker is not a byte count, so PadValue must leave it as it is rather
  // than pad or move it.
  sequence.m_Data.m_LongLength = kUndefinedLength;
  sequence.PadValue();
  EXPECT_EQ(sequence.m_Data.m_LongLength, kUndefinedLength);
}

// Uses ISO_IR 100 as the character set. Without a VR, one- and two-byte values with a 16-bit
// length read as numbers, except text-like bytes such as "AB". Binary numbers are listed with a
// space after each and a backslash between them. Long values, frames and OB/SQ values get fixed
// texts from GetValueText.
TEST(DicomTag, DisplayTexts) {
  const std::wstring latin1 = L"ISO_IR 100";
  const struct {
    CDicomTag tag;
    const wchar_t* text;
    const wchar_t* full;
  } cases[] = {
      {MakeShort(L"", std::string("\x01\x00", 2)), L"1", L"1"},
      {MakeShort(L"", "\xff"), L"-1", L"-1"},
      {MakeShort(L"", "AB"), L"AB", L"AB"},
      {Make(L"", std::string("\x01\x00", 2)), L"1", L"1"},
      {Make(L"", std::string(130, 'n')), L"(Long Size Data)", nullptr},
      {Make(L"US", LE16({512, 1024})), L"512 \\1024 ", L"512 \\1024 "},
      {Make(L"US", LE16({512}) + "x"), L"512 ", L"512 "},  // whole units only
      {Make(L"US", "x"), L"", L""},
      {Make(L"SS", LE16({0xFFFF})), L"-1 ", L"-1 "},
      {Make(L"UL", LE16({0xFFFF, 0xFFFF})), L"4294967295 ", nullptr},
      {Make(L"SL", LE16({0xFFFE, 0xFFFF})), L"-2 ", nullptr},
      {Make(L"AT", LE16({0x0010, 0x0020, 0x0028, 0x0010})), L"0010, 0020", nullptr},
      {Make(L"OW", "abcd", 0x7FE0, 0x0010), L"(Frame Data)", nullptr},
      {Make(L"OB", "abcd"), L"(Sequence Data)", nullptr},
      {Make(L"SQ", "abcd"), L"(Sequence Data)", nullptr},
      {Make(L"UN", "abcd"), L"abcd", nullptr},
      {Make(L"LO", std::string(200, 'a')), L"(Long Size Data)", nullptr},
      {Make(L"LO", "Caf\xe9"), L"Caf\u00e9", nullptr},
      {Make(L"LO", ""), L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tag.GetValueText(latin1, kWholeValue), c.text) << Value(c.tag);
    // A null full text skips the GetFullValueText check for that row.
    if (c.full) {
      EXPECT_EQ(c.tag.GetFullValueText(latin1, kWholeValue), c.full) << Value(c.tag);
    }
  }
  // GetValueText shortens a 200-byte LO, but GetFullValueText returns all 200 characters.
  EXPECT_EQ(Make(L"LO", std::string(200, 'a')).GetFullValueText(latin1, kWholeValue), std::wstring(200, L'a'));
}

// Binary floats print with six decimals and 64-bit integers in full, each followed by a space. The
// character set is left empty because none of these values is text.
TEST(DicomTag, DisplayTextsOfBinaryVRs) {
  const float f = 1.5f;
  const double d = 2.5;
  // 1 << 40 is 1099511627776, which needs more than 32 bits and so checks that UV is read as
  // 64-bit.
  const uint64_t u = 1ull << 40;
  const int64_t s = -3;
  EXPECT_EQ(Make(L"FL", Raw(&f, 4)).GetValueText(L"", kWholeValue), L"1.500000 ");
  EXPECT_EQ(Make(L"OF", Raw(&f, 4) + Raw(&f, 4)).GetValueText(L"", kWholeValue), L"1.500000 \\1.500000 ");
  EXPECT_EQ(Make(L"FD", Raw(&d, 8)).GetValueText(L"", kWholeValue), L"2.500000 ");
  EXPECT_EQ(Make(L"OD", Raw(&d, 8)).GetValueText(L"", kWholeValue), L"2.500000 ");
  EXPECT_EQ(Make(L"UV", Raw(&u, 8)).GetValueText(L"", kWholeValue), L"1099511627776 ");
  EXPECT_EQ(Make(L"SV", Raw(&s, 8)).GetValueText(L"", kWholeValue), L"-3 ");
  // OL bytes 07 00 00 00 read as 7.
  EXPECT_EQ(Make(L"OL", LE16({7, 0})).GetValueText(L"", kWholeValue), L"7 ");
}

// GetFormattedValueText rounds DS to two decimals, half away from zero, and drops the decimals of
// whole values. It trims blanks, shows an empty entry before another as 0 and drops a trailing
// one. IS is capped at INT32_MAX, and binary integers print plainly. LO and empty values give an
// empty string.
TEST(DicomTag, FormattedTexts) {
  const struct {
    CDicomTag tag;
    const wchar_t* text;
  } cases[] = {
      {Make(L"DS", "0.5\\1.25"), L"0.50\\1.25"},
      {Make(L"DS", "2.0"), L"2"},
      {Make(L"DS", "-1"), L"-1"},
      {Make(L"DS", "-1.234"), L"-1.23"},  // rounded half away from zero
      {Make(L"DS", "-1.235001"), L"-1.24"},
      {Make(L"DS", "1.235001"), L"1.24"},
      {Make(L"DS", "-0.001"), L"0"},
      {Make(L"DS", " 1\\"), L"1"},
      {Make(L"DS", "\\2"), L"0\\2"},
      {Make(L"DS", "1e20"), L"100000000000000000000"},
      {Make(L"IS", "12\\ 7"), L"12\\7"},
      {Make(L"IS", "99999999999"), L"2147483647"},
      {Make(L"US", LE16({256})), L"256"},
      {Make(L"US", LE16({65535, 1})), L"65535\\1"},
      {Make(L"SS", LE16({0xFFFF})), L"-1"},
      {Make(L"UL", LE16({0xFFFF, 0xFFFF})), L"4294967295"},
      {Make(L"LO", "12"), L""},
      {Make(L"DS", ""), L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tag.GetFormattedValueText(kWholeValue), c.text) << Value(c.tag);

  const double values[] = {0.126, -7.5};
  // Binary doubles follow the same two-decimal rule: 0.126 becomes 0.13 and -7.5 becomes -7.50.
  EXPECT_EQ(Make(L"FD", Raw(values, 16)).GetFormattedValueText(kWholeValue), L"0.13\\-7.50");
  // A DS list of 128 bytes or more is formatted whole, not as "(Long Size Data)".
  std::string list;
  // Joins the 40 entries 0.5 to 39.5 with backslashes into 189 bytes: 10 entries of 3 characters,
  // 30 of 4, and 39 separators.
  for (int i = 0; i < 40; ++i) list += (i ? "\\" : "") + std::to_string(i) + ".5";
  const std::wstring formatted = Make(L"DS", list).GetFormattedValueText(kWholeValue);
  EXPECT_EQ(formatted.substr(0, 14), L"0.50\\1.50\\2.50");
  EXPECT_EQ(formatted.substr(formatted.size() - 5), L"39.50");
}

// A part of a text (the `longest` of the getters) is the start of the whole text: for lists
// of numbers, whose last one in a start of the value may go on (and round otherwise), a first
// number longer than the part, blanks at either end, empty numbers, binary values and the
// fixed texts.
TEST(DicomTag, PartsOfTextsAreTheStartsOfTheWholeTexts) {
  // The list ends in a backslash, so its last entry is empty. Each of its 20000 entries cycles
  // through 0.125 to 999.125.
  std::string list, rounded, binary;
  for (int i = 0; i < 20000; ++i) list += std::to_string(i % 1000) + ".125\\";
  for (int i = 0; i < 2000; ++i) rounded += "1.999\\";  // "2" each, "1.9" cut: "1.90"
  // 20000 16-bit values, 40000 bytes, for the binary cases.
  for (int i = 0; i < 20000; ++i) binary += LE16({static_cast<uint16_t>(i)});
  // 5000 leading zeros make the first number alone longer than the parts of 3, 195 and 4999
  // characters.
  const std::string longNumber = std::string(5000, '0') + "1.5\\2";
  const struct {
    const char* what;
    CDicomTag tag;
  } cases[] = {
      {"a DS list", Make(L"DS", list)},
      {"an IS list", Make(L"IS", "7\\" + list)},
      {"a first number longer than the part", Make(L"DS", longNumber)},
      {"numbers that round up", Make(L"DS", rounded)},
      {"blanks before and after", Make(L"DS", std::string(3000, ' ') + list + std::string(3000, ' '))},
      {"a last empty number among blanks", Make(L"DS", "1\\2\\" + std::string(5000, ' '))},
      {"an empty first number", Make(L"DS", std::string(5000, ' ') + "\\3")},
      {"only blanks", Make(L"IS", std::string(5000, ' '))},
      {"empty numbers", Make(L"DS", std::string(5000, '\\'))},
      {"a US list", Make(L"US", binary)},
      {"a text", Make(L"UT", std::string(5000, 'a') + "\xe9")},
      {"a sequence", Make(L"OB", binary)},
  };
  for (const auto& c : cases) {
    // The whole texts are computed once, and every part taken with a limit must equal their prefix
    // of that length, including the empty part for 0.
    const std::wstring formatted = c.tag.GetFormattedValueText(kWholeValue), full = c.tag.GetFullValueText(L"ISO_IR 100", kWholeValue);
    for (const size_t longest : {size_t{0}, size_t{3}, size_t{195}, size_t{4999}, size_t{100000}}) {
      EXPECT_EQ(c.tag.GetFormattedValueText(longest), formatted.substr(0, longest)) << c.what << ", " << longest;
      EXPECT_EQ(c.tag.GetFullValueText(L"ISO_IR 100", longest), full.substr(0, longest)) << c.what << ", " << longest;
      EXPECT_EQ(c.tag.GetText(longest), c.tag.GetText(kWholeValue).substr(0, longest)) << c.what << ", " << longest;
    }
  }
}

TEST(DicomTag, FormattingIgnoresTheLocale) {
  // A German numeric locale uses a decimal comma. If the locale is not installed, setlocale
  // returns null and the check runs under the current locale.
  const char* german = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(Make(L"DS", "0.5").GetFormattedValueText(kWholeValue), L"0.50");
  // Restores C only when the locale was actually changed.
  if (german) setlocale(LC_NUMERIC, "C");
}

// GetInt reads 16-bit binary values signed whatever the VR, so US 65535 gives -1. It parses IS and
// DS text, truncating toward zero and clamping to the int32 range. VR codes match in any case. LO
// text and a 3-byte US give 0.
TEST(DicomTag, NumericReaders) {
  const struct {
    CDicomTag tag;
    int32_t integer;
  } ints[] = {
      {Make(L"US", LE16({65535})), -1},
      {Make(L"SS", LE16({0xFFFE})), -2},
      {Make(L"UL", LE16({1, 1})), 65537},
      {Make(L"IS", " 42 "), 42},
      {Make(L"is", "42"), 42},
      {Make(L"IS", "1e20"), INT32_MAX},
      {Make(L"IS", "99999999999"), INT32_MAX},
      {Make(L"IS", "-99999999999"), INT32_MIN},
      {Make(L"DS", "3.9"), 3},
      {Make(L"DS", "-3.9"), -3},
      {Make(L"DS", "1e300"), INT32_MAX},
      {Make(L"LO", "42"), 0},
      {MakeShort(L"", "\xff"), -1},
      {MakeShort(L"", LE16({0xFFFE})), -2},
      {Make(L"US", "abc"), 0},
  };
  for (const auto& c : ints) EXPECT_EQ(c.tag.GetInt(), c.integer) << Value(c.tag);

  const float f = 0.25f;
  const double d = -2.5;
  // GetFloat reads only binary FL and FD, so DS text and a 3-byte FD give 0. GetDoubleFromText
  // reads only DS, so IS text gives 0.
  EXPECT_DOUBLE_EQ(Make(L"FL", Raw(&f, 4)).GetFloat(), 0.25);
  EXPECT_DOUBLE_EQ(Make(L"fd", Raw(&d, 8)).GetFloat(), -2.5);
  EXPECT_DOUBLE_EQ(Make(L"FD", "abc").GetFloat(), 0);
  EXPECT_DOUBLE_EQ(Make(L"DS", "1.5e2").GetFloat(), 0);
  EXPECT_DOUBLE_EQ(Make(L"DS", "1.5e2").GetDoubleFromText(), 150);
  EXPECT_DOUBLE_EQ(Make(L"IS", "15").GetDoubleFromText(), 0);

  // The readers look at the stated VR, not at a guess.
  CDicomTag guessed = MakeShort(L"", "42");
  // The guess is IS, yet GetIntFromText still returns 0 because it looks at the stated empty VR.
  EXPECT_EQ(guessed.GetVR(), L"IS");
  EXPECT_EQ(guessed.GetIntFromText(), 0);
}

// GetEffectiveVR returns the stated VR even when it is empty. GetVR falls back to a guess from the
// value, caches it in m_GuessedVR without touching m_VR, and keeps it after the value changes.
// Item children make GetVR report SQ even over a stated LO.
TEST(DicomTag, GetVRGuessesOnceAndPrefersChildren) {
  CDicomTag tag = MakeShort(L"", "20200115");
  EXPECT_EQ(tag.GetEffectiveVR(), L"");
  EXPECT_EQ(tag.GetVR(), L"DA");
  EXPECT_EQ(tag.m_Representation.m_GuessedVR, L"DA");
  EXPECT_EQ(tag.m_Representation.m_VR, L"");
  ASSERT_TRUE(tag.SetValue(Bytes("Doe^John"), 8));
  EXPECT_EQ(tag.GetVR(), L"DA");  // never recomputed
  // A value set without a VR takes the 32-bit field, where only binary or text is told apart.
  EXPECT_EQ(Make(L"", "20200115").GetVR(), L"UT");

  CDicomTag sequence = Make(L"LO", "x");
  sequence.m_Children.push_back(std::make_unique<CDicomTag>(0xFFFE, 0xE000));
  EXPECT_EQ(sequence.GetVR(), L"SQ");
  CDicomTag stated = Make(L"PN", "x");
  EXPECT_EQ(stated.GetVR(), L"PN");
}

TEST(DicomTag, LongLengthAndText) {
  // IsLongLength holds for items, for long-length VRs, for an empty VR, and for any value too long
  // for 16 bits such as 70000 bytes of LO.
  EXPECT_TRUE(CDicomTag(0xFFFE, 0xE000).IsLongLength());
  EXPECT_TRUE(Make(L"UR", "http://x/").IsLongLength());
  EXPECT_TRUE(Make(L"LO", std::string(70000, 'a')).IsLongLength());
  EXPECT_FALSE(Make(L"LO", "a").IsLongLength());
  EXPECT_TRUE(CDicomTag(0x0009, 0x1000).IsLongLength());  // no VR

  EXPECT_EQ(Make(L"UI", "1.2.3").GetText(kWholeValue), L"1.2.3");
  // The literal is split so that the 9 is not read into the \0 escape. GetText stops at the zero
  // byte and gives 1.2.
  EXPECT_EQ(Make(L"UI", std::string("1.2\0" "9", 5)).GetText(kWholeValue), L"1.2");
  EXPECT_EQ(CDicomTag(0x0008, 0x0018).GetText(kWholeValue), L"");
  const HeapBytes copy = Make(L"LO", "ab").GetValueCopy();
  ASSERT_TRUE(copy);
  // Reads the copy as a zero-terminated string, so the check needs a zero byte after "ab" in the
  // copied buffer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.get())), "ab");
}

namespace {

// A sequence of two items; the second item holds a nested sequence with one item.
std::unique_ptr<CDicomTag> MakeTree() {
  // The undefined length is the one a delimited sequence has; the copy and Clear tests check what
  // becomes of it.
  auto sequence = std::make_unique<CDicomTag>(0x0008, 0x1140);
  sequence->m_Data.m_LongLength = kUndefinedLength;
  for (int i = 0; i < 2; ++i) {
    auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
    // push_back into m_Children does not set m_Parent, so each level links its child by hand.
    item->m_Parent = sequence.get();
    auto uid = std::make_unique<CDicomTag>(0x0008, 0x1155);
    uid->SetValue(Bytes("1.2.3"), 5);
    uid->m_Parent = item.get();
    item->m_Children.push_back(std::move(uid));
    if (i == 1) {
      auto nested = std::make_unique<CDicomTag>(0x0040, 0xA730);
      nested->m_Parent = item.get();
      auto nestedItem = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
      nestedItem->m_Parent = nested.get();
      auto text = std::make_unique<CDicomTag>(0x0040, 0xA160);
      // TBD-free: "hello" is padded to "hello ", which the copy test expects.
      text->SetValue(Bytes("hello"), 5);
      text->m_Parent = nestedItem.get();
      nestedItem->m_Children.push_back(std::move(text));
      nested->m_Children.push_back(std::move(nestedItem));
      item->m_Children.push_back(std::move(nested));
    }
    sequence->m_Children.push_back(std::move(item));
  }
  return sequence;
}

// Walks the tree recursively and checks that every child points back at the element holding it.
void ExpectParentsPointToHolders(const CDicomTag& tag) {
  for (const auto& child : tag.m_Children) {
    EXPECT_EQ(child->m_Parent, &tag);
    ExpectParentsPointToHolders(*child);
  }
}

}  // namespace

// The copy constructor keeps the source's own parent and value offset, copies the undefined length
// with no buffer, and re-points every descendant at its copied holder with new value buffers.
TEST(DicomTag, CopyFromGivesEveryCopiedChildItsNewParent) {
  CDicomTag holder;
  auto source = MakeTree();
  source->m_Parent = &holder;
  source->m_ValueOffset = 1234;
  CDicomTag copy(*source);
  EXPECT_EQ(copy.m_Parent, &holder);
  EXPECT_EQ(copy.m_ValueOffset, 1234u);
  EXPECT_EQ(copy.m_Data.m_LongLength, kUndefinedLength);
  EXPECT_FALSE(copy.m_Data.m_Bytes);
  ASSERT_EQ(copy.m_Children.size(), 2u);
  ExpectParentsPointToHolders(copy);
  // Follows item 1, then its nested sequence, that sequence's first item, and finally the text
  // element.
  const CDicomTag* text = copy.m_Children[1]->FindChild(0x0040, 0xA730)->m_Children[0]->FindChild(0x0040, 0xA160);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Value(*text), "hello ");
  // Reaches the source by position: item 1 holds the UID first and then the nested sequence.
  EXPECT_NE(text->m_Data.m_Bytes.get(), source->m_Children[1]->m_Children[1]->m_Children[0]->m_Children[0]->m_Data.m_Bytes.get());
  // FindChild returns null for a tag the item does not hold.
  EXPECT_EQ(copy.m_Children[0]->FindChild(0x0008, 0x1150), nullptr);

  // Copying a part of its own subtree into an element is safe.
  source->CopyFrom(*source->m_Children[1]);
  // The source becomes its own second item, group FFFE with the UID and the nested sequence as
  // children, so that item had to be copied before the old children were freed.
  EXPECT_EQ(source->m_Group, 0xFFFE);
  ASSERT_EQ(source->m_Children.size(), 2u);
  ExpectParentsPointToHolders(*source);
}

// CDicomTag7FE0 keeps frames in m_Frames with their sizes in m_FrameLengths. CopyFrom replaces the
// target's single 8-byte frame with new copies of the source's three. CopyDicomTag, returning the
// base type, keeps the derived type, and a plain element as the source leaves no frames.
TEST(DicomTag, PixelDataCopiesFramesAndFreesThemThroughTheBase) {
  auto pixels = std::make_unique<CDicomTag7FE0>();
  EXPECT_EQ(pixels->m_Name, L"Pixel Data");
  for (uint32_t k = 0; k < 3; ++k) {
    pixels->m_Frames.emplace_back(static_cast<uint8_t*>(malloc(16)));
    // Frame k is filled with the byte k, so byte 15 of frame 2 reads 2.
    memset(pixels->m_Frames.back().get(), static_cast<int>(k), 16);
    pixels->m_FrameLengths.push_back(16);
  }
  CDicomTag7FE0 copy;
  copy.m_Frames.emplace_back(static_cast<uint8_t*>(malloc(8)));
  copy.m_FrameLengths.push_back(8);
  copy.CopyFrom(*pixels);
  ASSERT_EQ(copy.m_Frames.size(), 3u);
  ASSERT_EQ(copy.m_FrameLengths.size(), 3u);
  EXPECT_EQ(copy.m_Frames[2].get()[15], 2);
  EXPECT_NE(copy.m_Frames[2].get(), pixels->m_Frames[2].get());

  std::unique_ptr<CDicomTag> asBase = CopyDicomTag(*pixels);
  ASSERT_NE(dynamic_cast<CDicomTag7FE0*>(asBase.get()), nullptr);
  EXPECT_EQ(static_cast<CDicomTag7FE0*>(asBase.get())->m_Frames.size(), 3u);
  asBase.reset();  // frees the frames (the leak checker watches)

  // From a plain element: no frames.
  CDicomTag plain(0x7FE0, 0x0010);
  copy.CopyFrom(plain);
  EXPECT_TRUE(copy.m_Frames.empty());
  EXPECT_TRUE(copy.m_FrameLengths.empty());
}

// Clear on a whole tree returns the element to the state of a default one: no tag, name, children,
// VR, value or offset.
TEST(DicomTag, ClearResetsEverything) {
  auto tag = MakeTree();
  tag->m_Name = L"x";
  tag->m_ValueOffset = 9;
  tag->Clear();
  EXPECT_EQ(tag->m_Group, 0);
  EXPECT_EQ(tag->m_Element, 0);
  EXPECT_TRUE(tag->m_Name.empty());
  EXPECT_TRUE(tag->m_Children.empty());
  EXPECT_TRUE(tag->m_Representation.m_VR.empty());
  EXPECT_EQ(tag->GetLength(), 0u);
  EXPECT_EQ(tag->m_ValueOffset, 0u);
}
