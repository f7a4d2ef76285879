#pragma once
// Conversion between value bytes in a Specific Character Set (0008,0005) and wide text.
#include <cstdint>
#include <string>

// The code page of the earliest table term found in the character-set text; 0 when none.
uint16_t CharacterSetToCodePage(const std::wstring& charset);

// Value bytes (NUL-terminated, may be null) in the data set's character set to wide text.
std::wstring DecodeDicomText(const char* bytes, const std::wstring& charset);

// Wide text to value bytes in the given character set.
std::string EncodeDicomText(const std::wstring& text, const std::wstring& charset);
