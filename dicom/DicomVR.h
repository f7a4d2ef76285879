#pragma once
// Value representations: the VR of an element, the guess of a VR from value bytes, the tests
// on VR codes shared by the reader, the writer and the network codec, and the parsers of
// IS and DS text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CDicomVR {
 public:
  CDicomVR() = default;
  virtual ~CDicomVR() = default;
  CDicomVR(const CDicomVR&) = default;
  CDicomVR& operator=(const CDicomVR&) = default;

  // Sets m_GuessedVR from the value bytes; `longLength` tells that the 32-bit length field
  // is in use. Always succeeds ("CS" when nothing better fits).
  void GuessVR(const uint8_t* bytes, uint32_t count, bool longLength);

  // The first value as a signed 8-, 16- or 32-bit number (by count 1, 2, 4) when m_VR is an
  // integer VR or empty; otherwise, or for any other count, 0.
  int32_t GetBinaryInt(const uint8_t* bytes, uint32_t count) const;

  std::wstring m_VR;         // upper case, from the stream or the dictionary; may be empty
  std::wstring m_GuessedVR;  // derived from the value bytes, only while m_VR is empty
};

// The VRs with the reserved field and 32-bit length in explicit VR (PS3.5 7.1.2), plus the
// empty VR of an element whose VR is unknown. Exact comparison. The one rule for every
// encoder and decoder.
bool IsLongLengthVR(std::wstring_view vr);

// Whether values of the VR are character strings. Everything that is not a known binary VR
// counts as text, so an empty VR, "UN" and unknown codes are text. Exact comparison.
bool IsTextVR(std::wstring_view vr);

// VR tests that ignore ASCII case.
bool IsDecimalStringVR(std::wstring_view vr);  // DS
bool IsIntegerStringVR(std::wstring_view vr);  // IS
bool IsInteger16VR(std::wstring_view vr);      // SS, US
bool IsInteger32VR(std::wstring_view vr);      // SL, UL
bool IsIntegerVR(std::wstring_view vr);        // SS, US, SL, UL
bool IsFloat32VR(std::wstring_view vr);        // FL, OF
bool IsFloat64VR(std::wstring_view vr);        // FD
bool IsFloatVR(std::wstring_view vr);          // FL, OF, FD
bool IsNumericVR(std::wstring_view vr);        // SS, US, SL, UL, FL, FD, OF, IS, DS
bool IsAttributeTagVR(std::wstring_view vr);   // AT
bool IsDateVR(std::wstring_view vr);           // DA
bool IsTimeVR(std::wstring_view vr);           // TM
bool IsPersonNameVR(std::wstring_view vr);     // PN

// An IS value (leading spaces, digits, a sign; a value written as a decimal or exponent number
// is truncated toward zero) as a signed 32-bit number, saturated to that range; 0 when the
// text holds no number. The text ends at its first NUL.
int32_t ParseIntegerString(std::string_view text);

// A DS value as a double: the text up to the first character that cannot be part of a
// decimal number, read in the "C" locale; 0 when no number starts the text. The text ends at
// its first NUL.
double ParseDecimalString(std::string_view text);

// The unit in which a value of the VR is byte-swapped between big and little endian
// (PS3.5 7.3): 2 for OW, SS, US and AT (two words); 4 for SL, UL, FL, OF, OL; 8 for FD, OD,
// SV, UV, OV; 1 (unchanged) for the rest.
size_t BigEndianSwapUnit(std::wstring_view vr);

// A double truncated toward zero and held within the signed 32-bit range (NaN gives 0).
int32_t TruncateToInt32(double value);

// Whether two characters are one of the 29 VR codes of the 2011 standard that the reader
// accepts as the VR of a bare explicit-VR stream's first element; ignores ASCII case.
bool IsValidVR(std::wstring_view vr);
