/*
 * Holds the VR guesser, which picks a VR from raw value bytes by their count and characters, the
 * tests on VR codes, and the parsers of IS and DS text. GuessVR sorts by length first: an
 * undefined length becomes SQ, 32-bit lengths become UT or OB, and values under 65 bytes go to
 * GuessShortNumber when their size fits a binary number, else to GuessShortText. To tell a signed
 * from an unsigned VR, GuessShortNumber reads the first value through GetBinaryInt on the same
 * object. That call gives 0 unless m_VR is empty or an integer VR.
 */
#include "dicom/DicomVR.h"

#include <cmath>
#include <initializer_list>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

// Packs two wide characters into one number so a switch can test a VR code; "OB" gives 0x004F0042.
constexpr uint32_t TwoLetters(wchar_t first, wchar_t second) {
  return static_cast<uint32_t>(first) << 16 | static_cast<uint32_t>(second);
}

bool IsOneOfNoCase(std::wstring_view vr, std::initializer_list<std::wstring_view> codes) {
  for (std::wstring_view code : codes)
    if (EqualsNoCaseAscii(vr, code)) return true;
  return false;
}

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Bytes outside 32..192 mark a value as binary rather than text.
bool IsPrintable(uint8_t b) { return b >= 32 && b <= 192; }

// scanf("%d") over `width` bytes from `offset`; 0 when the part lies beyond the value or
// holds no number.
int32_t ReadNumberPart(const uint8_t* bytes, uint32_t count, uint32_t offset, uint32_t width) {
  // Clamps the width to the bytes left: count 6, offset 4, width 4 reads n = 2 bytes.
  if (offset >= count) return 0;
  const uint32_t n = (count - offset < width) ? count - offset : width;
  return ParseIntPrefix(std::string_view(reinterpret_cast<const char*>(bytes) + offset, n));
}

// For value sizes 1, 2, 4 and 8. A 1-byte value passes every test and ends as "CS". Four bytes of
// three digits and a unit letter ("045y", because the mask makes it upper case) give "AS" before
// any number test.
std::wstring_view GuessShortNumber(const uint8_t* bytes, uint32_t count, const CDicomVR& vr) {
  bool binary = false, spaced = false, digits = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsPrintable(bytes[i])) binary = true;
    if (bytes[i] == ' ') spaced = true;
    else if (!IsDigit(bytes[i])) digits = false;
  }
  if (count == 4 && IsDigit(bytes[0]) && IsDigit(bytes[1]) && IsDigit(bytes[2])) {
    const uint8_t unit = bytes[3] & ~0x20;  // ASCII upper case
    if (unit == 'D' || unit == 'W' || unit == 'M' || unit == 'Y') return L"AS";
  }
  if (count == 2 || count == 4) {
    if (binary) {
      // With an empty m_VR, the bytes FF FF read as -1 and give "SS"; 01 00 gives "US".
      const bool negative = vr.GetBinaryInt(bytes, count) < 0;
      if (count == 2) return negative ? L"SS" : L"US";
      return negative ? L"SL" : L"UL";
    }
    // Spaces do not clear `digits`, so text of digits and spaces is "IS".
    return digits ? L"IS" : L"CS";
  }
  if (count == 8) {
    if (binary) return L"FD";
    if (!digits) return L"CS";
    // An 8-byte all-digit value with a space, such as "     123", cannot be a date.
    if (spaced) return L"IS";
    const int32_t year = ReadNumberPart(bytes, count, 0, 4);
    const int32_t month = ReadNumberPart(bytes, count, 4, 2);
    const int32_t day = ReadNumberPart(bytes, count, 6, 2);
    // Eight digits outside these ranges fall through to "CS".
    if (year >= 1900 && year <= 2099 && month <= 12 && day <= 31) return L"DA";
  }
  return L"CS";
}

// For short values whose size is not a binary number size. The tests run in order, so an earlier
// match wins.
std::wstring_view GuessShortText(const uint8_t* bytes, uint32_t count) {
  bool allSpaces = true, spacesAndDigits = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != ' ') allSpaces = false;
    if (bytes[i] != ' ' && !IsDigit(bytes[i])) spacesAndDigits = false;
  }
  if (allSpaces) return L"CS";
  if (spacesAndDigits) {
    const int32_t hours = ReadNumberPart(bytes, count, 0, 2);
    const int32_t minutes = ReadNumberPart(bytes, count, 2, 2);
    const int32_t seconds = ReadNumberPart(bytes, count, 4, 2);
    // "123045" reads as 12, 30, 45 and gives "TM".
    if (hours <= 24 && minutes <= 60 && seconds <= 60) return L"TM";
  }
  uint32_t counts[256] = {};
  bool letters = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    ++counts[b];
    // '^' and '_' also count as letters here, so the PN test must come first.
    if (b >= 'A' && b <= 191 && b != 'E' && b != '\\' && b != 'e') letters = true;
  }
  auto at = [&](uint32_t i, uint8_t c) { return i < count && bytes[i] == c; };
  if (counts['^']) return L"PN";
  if (letters) return count > 16 ? L"LO" : L"CS";
  // "12:30:45" has colons at 2 and 5 and gives "TM"; other text with two colons gives "SH".
  if (counts[':'] == 2) return (at(2, ':') && at(5, ':')) ? L"TM" : L"SH";
  if (counts['.'] == 2) {
    // Two dots with a backslash are taken as two decimal values, as in "1.5\2.5".
    if (counts['\\']) return L"DS";
    return (at(4, '.') && at(7, '.')) ? L"DT" : L"SH";
  }
  if (counts['.'] < 2 || counts['\\'] || counts['E'] || counts['e'] || counts['+'] || counts['-']) {
    if (counts['.']) return L"DS";
    return counts['\\'] ? L"CS" : L"IS";
  }
  return L"UI";
}

}  // namespace

void CDicomVR::GuessVR(const uint8_t* bytes, uint32_t count, bool longLength) {
  m_GuessedVR = L"CS";
  // The undefined length is checked before the null test because such a value has no bytes.
  if (count == 0xFFFFFFFF) {
    m_GuessedVR = L"SQ";
    return;
  }
  if (!bytes || count == 0) return;
  // A long value is "UT" only if every byte is printable; one byte outside 32..192 makes it "OB".
  if (longLength) {
    m_GuessedVR = L"UT";
    for (uint32_t i = 0; i < count; ++i)
      if (!IsPrintable(bytes[i])) {
        m_GuessedVR = L"OB";
        break;
      }
    return;
  }
  if (count < 65) {
    const bool numberSize = count == 1 || count == 2 || count == 4 || count == 8;
    m_GuessedVR = numberSize ? GuessShortNumber(bytes, count, *this) : GuessShortText(bytes, count);
  } else if (count < 1024) {
    m_GuessedVR = L"ST";
  } else if (count < 10240) {
    m_GuessedVR = L"LT";
  }
}

int32_t CDicomVR::GetBinaryInt(const uint8_t* bytes, uint32_t count) const {
  if (!bytes || !(m_VR.empty() || IsIntegerVR(m_VR))) return 0;
  switch (count) {
    // Count 1 is read as a signed byte: 0xFF gives -1.
    case 1: return static_cast<int8_t>(bytes[0]);
    case 2: return static_cast<int16_t>(LoadLE16(bytes));
    case 4: return static_cast<int32_t>(LoadLE32(bytes));
    default: return 0;
  }
}

// Only upper-case codes match: "ob" is not long length, while an empty VR is.
bool IsLongLengthVR(std::wstring_view vr) {
  // Asked for every element the reader and the writers see: no string compares.
  if (vr.empty()) return true;
  if (vr.size() != 2) return false;
  switch (vr[0]) {
    case L'O': return vr[1] == L'B' || vr[1] == L'W' || vr[1] == L'F' || vr[1] == L'D' || vr[1] == L'L' || vr[1] == L'V';
    case L'S': return vr[1] == L'Q' || vr[1] == L'V';
    case L'U': return vr[1] == L'N' || vr[1] == L'C' || vr[1] == L'T' || vr[1] == L'R' || vr[1] == L'V';
    default: return false;
  }
}

bool IsTextVR(std::wstring_view vr) {
  // Asked for every value shown: the two letters as one number, the binary VRs in a switch.
  if (vr.size() != 2) return true;
  switch (TwoLetters(vr[0], vr[1])) {
    case TwoLetters(L'A', L'T'): case TwoLetters(L'O', L'F'): case TwoLetters(L'F', L'L'):
    case TwoLetters(L'F', L'D'): case TwoLetters(L'S', L'L'): case TwoLetters(L'S', L'S'):
    case TwoLetters(L'U', L'L'): case TwoLetters(L'U', L'S'): case TwoLetters(L'O', L'B'):
    case TwoLetters(L'O', L'W'): case TwoLetters(L'S', L'Q'): case TwoLetters(L'O', L'D'):
    case TwoLetters(L'O', L'L'): case TwoLetters(L'O', L'V'): case TwoLetters(L'S', L'V'):
    case TwoLetters(L'U', L'V'):
      return false;
    default: return true;
  }
}

bool IsDecimalStringVR(std::wstring_view vr) { return EqualsNoCaseAscii(vr, L"DS"); }
bool IsIntegerStringVR(std::wstring_view vr) { return EqualsNoCaseAscii(vr, L"IS"); }
bool IsInteger16VR(std::wstring_view vr) { return IsOneOfNoCase(vr, {L"SS", L"US"}); }
bool IsInteger32VR(std::wstring_view vr) { return IsOneOfNoCase(vr, {L"SL", L"UL"}); }
bool IsIntegerVR(std::wstring_view vr) { return IsInteger16VR(vr) || IsInteger32VR(vr); }
bool IsFloat32VR(std::wstring_view vr) { return IsOneOfNoCase(vr, {L"FL", L"OF"}); }
bool IsFloat64VR(std::wstring_view vr) { return EqualsNoCaseAscii(vr, L"FD"); }
bool IsFloatVR(std::wstring_view vr) { return IsFloat32VR(vr) || IsFloat64VR(vr); }
bool IsNumericVR(std::wstring_view vr) {
  return IsIntegerVR(vr) || IsFloatVR(vr) || IsIntegerStringVR(vr) || IsDecimalStringVR(vr);
}
bool IsAttributeTagVR(std::wstring_view vr) { return EqualsNoCaseAscii(vr, L"AT"); }
bool IsDateVR(std::wstring_view vr) { return EqualsNoCaseAscii(vr, L"DA"); }
bool IsTimeVR(std::wstring_view vr) { return EqualsNoCaseAscii(vr, L"TM"); }
bool IsPersonNameVR(std::wstring_view vr) { return EqualsNoCaseAscii(vr, L"PN"); }

namespace {

bool IsNumberCharacter(char c) {
  return c == ' ' || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e' || (c >= '0' && c <= '9');
}

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The longest prefix made of characters that can belong to a decimal number.
std::string_view NumberPrefix(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsNumberCharacter(text[n])) ++n;
  return text.substr(0, n);
}

}  // namespace

int32_t TruncateToInt32(double value) {
  // The range checks come before the cast because converting an out-of-range double to int32_t is
  // undefined. 3e9 gives INT32_MAX.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Leading spaces are skipped. Spaces, '-' and digits are then scanned. If the scan stops at '+',
// '.', 'E' or 'e', the text is read again as a double and truncated. "12.7" stops at '.', and
// gives 12; "+5" stops at once and gives 5.
int32_t ParseIntegerString(std::string_view text) {
  text = UpToNul(text);
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  text.remove_prefix(start);
  size_t end = 0;
  while (end < text.size() && (text[end] == ' ' || text[end] == '-' || IsDigit(text[end]))) ++end;
  if (end < text.size()) {
    const char c = text[end];
    // A value written as a decimal or exponent number ("12.7", "1e3", "+5").
    if (c == '+' || c == '.' || c == 'E' || c == 'e') return TruncateToInt32(ParseDoublePrefix(NumberPrefix(text)));
  }
  return ParseIntPrefix(text.substr(0, end));
}

// "1.5mm" reads as 1.5, because 'm' ends the number prefix.
double ParseDecimalString(std::string_view text) { return ParseDoublePrefix(NumberPrefix(UpToNul(text))); }

// Compares exactly, so a lower-case code gets unit 1 and is not swapped.
size_t BigEndianSwapUnit(std::wstring_view vr) {
  // AT is a pair of 16-bit words, group and element (PS3.5 6.2).
  if (vr == L"OW" || vr == L"SS" || vr == L"US" || vr == L"AT") return 2;
  if (vr == L"SL" || vr == L"UL" || vr == L"FL" || vr == L"OF" || vr == L"OL") return 4;
  if (vr == L"FD" || vr == L"OD" || vr == L"SV" || vr == L"UV" || vr == L"OV") return 8;
  return 1;
}
