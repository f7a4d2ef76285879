#pragma once
// Conversion between value bytes in a Specific Character Set (0008,0005) and wide text.
#include <cstdint>
#include <string>
#include <string_view>

// The code page of the earliest table term found in the character-set text; 0 when none.
uint16_t CharacterSetToCodePage(const std::wstring& charset);

// Value bytes (NUL-terminated, may be null) in the data set's character set to wide text.
// Exactly "ISO_IR 192" or "ISO_IR 196" reads UTF-8. Under ISO 2022 terms the escape sequences
// choose the sets, from the state that value 1 names, again at each delimiter. Otherwise a value
// with "=" is read per component group, each in the code page of its term (a single-valued
// character set serves every group), and a value without in the code page of the whole text.
std::wstring DecodeDicomText(const char* bytes, const std::wstring& charset);
// The first `count` characters of DecodeDicomText on the value (up to its first NUL), all of
// them when it has fewer; of a long value only a start of some bytes more than they take is
// read, so that a value of megabytes shown cut costs no more than a short one.
std::wstring DecodeDicomTextStart(std::string_view value, const std::wstring& charset, size_t count);

// Wide text to value bytes in the given character set; a character the set lacks becomes "?".
std::string EncodeDicomText(const std::wstring& text, const std::wstring& charset);
