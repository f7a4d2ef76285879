/*
 * Checks the VR helpers: which codes take a 32-bit length, which count as text, the
 * case-insensitive predicates, guessing a VR from raw bytes, binary integer reads, and parsing IS
 * and DS text. Each guess uses a fresh CDicomVR and reads back m_GuessedVR. The parse tests cover
 * clamping, trailing characters and locale independence.
 */
#include "dicom/DicomVR.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// A fresh CDicomVR per call means no earlier guess is cached; the flag tells GuessVR that the
// value came with a 32-bit length.
std::wstring Guess(const std::string& bytes, bool longLength = false) {
  CDicomVR vr;
  vr.GuessVR(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), longLength);
  return vr.m_GuessedVR;
}

}  // namespace

// IsLongLengthVR matches only upper-case codes, the empty code among them; lower-case and partial
// codes do not match.
TEST(DicomVR, LongLengthVRsAreExactlyThePS35Set) {
  for (const wchar_t* vr : {L"", L"OB", L"OW", L"OF", L"SQ", L"UN", L"UC", L"UT", L"UR", L"OD", L"OL", L"OV", L"SV", L"UV"})
    EXPECT_TRUE(IsLongLengthVR(vr)) << vr;
  for (const wchar_t* vr : {L"US", L"LO", L"DA", L"AT", L"FD", L"ur", L"ob", L"XX", L"O"}) EXPECT_FALSE(IsLongLengthVR(vr)) << vr;
}

TEST(DicomVR, TextVRs) {
  // Binary codes count as non-text only in upper case, so "us" and "od" are text, as are unknown,
  // empty and UN codes.
  for (const wchar_t* vr : {L"", L"UN", L"LO", L"PN", L"UT", L"UR", L"XX", L"us", L"od"}) EXPECT_TRUE(IsTextVR(vr)) << vr;
  for (const wchar_t* vr : {L"AT", L"OF", L"FL", L"FD", L"SL", L"SS", L"UL", L"US", L"OB", L"OW", L"SQ", L"OD", L"OL",
                            L"OV", L"SV", L"UV"})
    EXPECT_FALSE(IsTextVR(vr)) << vr;
}

// Unlike the two sets above, these predicates ignore case.
TEST(DicomVR, CaseInsensitiveTests) {
  struct Case {
    bool (*test)(std::wstring_view);
    const char* name;
    std::initializer_list<const wchar_t*> yes, no;
  };
  const Case cases[] = {
      {IsDecimalStringVR, "DS", {L"DS", L"ds", L"Ds"}, {L"IS", L""}},
      {IsIntegerStringVR, "IS", {L"IS", L"is"}, {L"DS"}},
      {IsInteger16VR, "16", {L"SS", L"us"}, {L"UL", L"OW"}},
      {IsInteger32VR, "32", {L"SL", L"ul"}, {L"US"}},
      {IsIntegerVR, "int", {L"ss", L"US", L"SL", L"UL"}, {L"IS", L"SV"}},
      {IsFloat32VR, "f32", {L"FL", L"of"}, {L"FD"}},
      {IsFloat64VR, "f64", {L"fd"}, {L"FL", L"OD"}},
      {IsFloatVR, "float", {L"FL", L"OF", L"FD"}, {L"DS"}},
      {IsNumericVR, "numeric", {L"SS", L"US", L"SL", L"UL", L"FL", L"FD", L"OF", L"IS", L"ds"}, {L"LO", L"AT", L""}},
      {IsAttributeTagVR, "AT", {L"at"}, {L"AE"}},
      {IsDateVR, "DA", {L"da"}, {L"DT"}},
      {IsTimeVR, "TM", {L"tm"}, {L"DT"}},
      {IsPersonNameVR, "PN", {L"pn"}, {L"LO"}},
  };
  for (const auto& c : cases) {
    for (const wchar_t* vr : c.yes) EXPECT_TRUE(c.test(vr)) << c.name << " " << vr;
    for (const wchar_t* vr : c.no) EXPECT_FALSE(c.test(vr)) << c.name << " " << vr;
  }
}

// With a 16-bit length, text is matched by pattern (ages, dates with a valid year and month,
// times, UIDs, names, dotted dates, DS, IS) and otherwise by length. Non-text values of 2, 4 or 8
// bytes read as binary, with a high byte of 0xff picking the signed type. With a 32-bit length
// only OB and UT are told apart.
TEST(DicomVR, Guesses) {
  const struct {
    std::string bytes;
    bool longLength;
    const wchar_t* vr;
  } cases[] = {
      {"012Y", false, L"AS"},
      {"034w", false, L"AS"},
      {"20200115", false, L"DA"},
      {"12345678", false, L"CS"},    // year 1234
      {"20201315", false, L"CS"},    // month 13
      {"12:30:00", false, L"CS"},    // eight bytes are only numbers or dates
      {"1234 678", false, L"IS"},
      {"123000", false, L"TM"},
      {"12:30:00.5", false, L"TM"},
      {"1:30:00.5", false, L"SH"},
      {"1.2.840.10008.1.2", false, L"UI"},
      {"Doe^John  ", false, L"PN"},
      {"ABCDEFGHIJKLMNOPQ", false, L"LO"},
      {"ABC", false, L"CS"},
      {"2020.01.01", false, L"DT"},
      {"1.5\\2.5", false, L"DS"},
      {"1.5", false, L"DS"},
      {"-1234", false, L"IS"},
      {"1\\2\\3", false, L"CS"},
      {"       ", false, L"CS"},
      {std::string(100, 'x'), false, L"ST"},
      {std::string(1024, 'x'), false, L"LT"},
      {std::string(20000, 'x'), false, L"CS"},
      {std::string("abc\0def", 7), true, L"OB"},
      {"plain text", true, L"UT"},
      {"\xff\xff", false, L"SS"},
      {std::string("\x01\x00", 2), false, L"US"},
      {"12", false, L"IS"},
      {"AB", false, L"CS"},
      {"\xff\xff\xff\xff", false, L"SL"},
      {std::string("\x01\x00\x00\x00", 4), false, L"UL"},
      {std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8), false, L"FD"},
      {"A", false, L"CS"},
  };
  for (const auto& c : cases) EXPECT_EQ(Guess(c.bytes, c.longLength), c.vr) << c.bytes;

  CDicomVR vr;
  // An undefined length with no bytes guesses SQ; a null pointer or a zero length otherwise falls
  // back to CS.
  vr.GuessVR(nullptr, 0xFFFFFFFF, true);
  EXPECT_EQ(vr.m_GuessedVR, L"SQ");
  vr.GuessVR(nullptr, 4, false);
  EXPECT_EQ(vr.m_GuessedVR, L"CS");
  const uint8_t one = 1;
  vr.GuessVR(&one, 0, false);
  EXPECT_EQ(vr.m_GuessedVR, L"CS");
}

// GetBinaryInt reads 1, 2 or 4 bytes as signed little endian, so FE, FE FF and FE FF FF FF all
// give -2. Other sizes give 0, as do VRs that are neither integer nor empty. US is still read
// signed.
TEST(DicomVR, BinaryIntOnlyForIntegerOrEmptyVR) {
  const uint8_t bytes[] = {0xFE, 0xFF, 0xFF, 0xFF};
  CDicomVR vr;
  EXPECT_EQ(vr.GetBinaryInt(bytes, 1), -2);
  EXPECT_EQ(vr.GetBinaryInt(bytes, 2), -2);
  EXPECT_EQ(vr.GetBinaryInt(bytes, 4), -2);
  EXPECT_EQ(vr.GetBinaryInt(bytes, 3), 0);
  vr.m_VR = L"US";
  EXPECT_EQ(vr.GetBinaryInt(bytes, 2), -2);
  vr.m_VR = L"LO";
  EXPECT_EQ(vr.GetBinaryInt(bytes, 2), 0);
}

// Reads a leading number after blanks, truncates decimals toward zero, accepts exponents and
// clamps to the int32 range. It stops at a backslash, a zero byte or any other character, so "1e"
// gives 1. A sign followed by a blank gives 0.
TEST(DicomVR, ParseIntegerString) {
  const struct {
    std::string text;
    int32_t value;
  } cases[] = {
      {"  42", 42},         {"12.7", 12},           {"1e3", 1000},          {"+5", 5},
      {"12abc", 12},        {"", 0},                {"    ", 0},            {"-12.7", -12},
      {"- 5", 0},           {"7\\8", 7},            {"1e20", INT32_MAX},    {"-1e20", INT32_MIN},
      {"99999999999", INT32_MAX},                   {"-99999999999", INT32_MIN},
      {std::string("12\0" "34", 5), 12},            {"1e", 1},              {"x1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIntegerString(c.text), c.value) << c.text;
}

// Stops at the first character that cannot continue the number, so "-2e2x" gives -200. "inf" and
// "0x10" give 0.
TEST(DicomVR, ParseDecimalString) {
  const struct {
    std::string text;
    double value;
  } cases[] = {{" 1.5", 1.5}, {"1.5\\2", 1.5}, {"abc", 0}, {"-2e2x", -200}, {"inf", 0}, {"0x10", 0}, {"", 0}, {"+.25", 0.25}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseDecimalString(c.text), c.value) << c.text;
}

TEST(DicomVR, ParsingIgnoresTheLocale) {
  // Under a decimal-comma locale both parsers must still read the point; C is restored only if the
  // locale was changed.
  const char* german = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_DOUBLE_EQ(ParseDecimalString("0.75"), 0.75);
  EXPECT_EQ(ParseIntegerString("3.9"), 3);
  if (german) setlocale(LC_NUMERIC, "C");
}
