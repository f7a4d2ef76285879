#pragma once
// Locale-free text helpers shared by every layer: trimming, ASCII case rules, UTF-8, and
// number parsing and formatting that never look at the user's locale.
#include <cstdint>
#include <string>
#include <string_view>

// White space is space, tab, line feed, vertical tab, form feed and carriage return.
bool IsWhite(wchar_t c);
std::wstring TrimWhite(std::wstring_view text);
std::string TrimWhite(std::string_view text);
// The same without a copy, for a text of megabytes.
void TrimWhiteInPlace(std::wstring& text);

// The text with every "^" (the separator of a person name's components) a blank.
std::wstring WithBlanksForCarets(std::wstring text);

// ASCII-only case rules: other characters compare and convert as they are.
wchar_t ToUpperAscii(wchar_t c);
std::wstring ToUpperAscii(std::wstring_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualsNoCaseAscii(std::wstring_view a, std::wstring_view b);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
bool StartsWithNoCaseAscii(std::wstring_view text, std::wstring_view prefix);

// One byte to one character (ISO 8859-1 widening) and back; a character above 255 becomes '?'.
std::wstring WidenLatin1(std::string_view bytes);
std::string NarrowLatin1(std::wstring_view text);

// UTF-8 of wide text (UTF-32 here; an invalid code point becomes U+FFFD) and back (a byte
// sequence that is not UTF-8 becomes U+FFFD, and decoding goes on).
std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view bytes);

// The number of UTF-16 code units of the text (a character above U+FFFF counts two).
size_t Utf16Length(std::wstring_view text);
// Writes the text as UTF-16 at `out`, which has room for 2 * text.size() units: a character
// above U+FFFF as a surrogate pair, one past U+10FFFF as U+FFFD. Returns the end of what it
// wrote.
char16_t* WriteUtf16(std::wstring_view text, char16_t* out);
// The longest beginning of the text whose UTF-8 takes at most `maximum` bytes: no character
// is cut in two.
std::wstring CutToUtf8Length(std::wstring_view text, size_t maximum);

// The Unicode format and direction controls (U+200B-U+200F, U+202A-U+202E, U+2060-U+206F,
// U+FEFF): invisible, yet they reorder or hide what a name shows (U+202E makes
// "ID\u202Egpj.exe" read as "IDexe.jpg").
bool IsInvisibleFormatCharacter(wchar_t c);

// The text shown beside other text, as its own direction unit: a directional isolate (UAX #9:
// U+2068 FIRST STRONG ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE), so that neither its
// right-to-left letters nor its direction controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) reorder what stands before or after it, and it takes its own direction from
// its first strong letter. An isolate it did not open does not close that one, one it leaves
// open is closed, and the isolate starts again after each paragraph separator, where the
// algorithm starts afresh. An empty text, or an empty paragraph, stays empty.
std::wstring IsolateDirection(std::wstring text);
// The same for a text that holds a direction control; other text comes back as it is. For
// the report viewer's document, whose plain values are copied as text and RTF without marks.
std::wstring IsolateDirectionControls(std::wstring text);

// The text on one line: each line break (line feed, carriage return, the two as one, vertical
// tab, form feed, U+001C-U+001E, U+0085, U+2028, U+2029) a blank.
std::wstring WithBlanksForLineBreaks(std::wstring text);

// The longest value shown in a line with others: a person name of three component groups of
// 64 characters and the two "=" between them (PS3.5 6.2), longer than any other short text.
// A longer value is cut, so that it can neither cover the window nor make every paint lay
// out megabytes of text.
constexpr size_t kLongestShownValue = 3 * 64 + 2;
// As much of a value as ShownValueText needs: one character past the longest shown tells
// whether it is cut.
constexpr size_t kShownValueStart = kLongestShownValue + 1;
// A value as it is shown beside other text: past `maximum` characters (at least 3) its first
// maximum - 3 and "...", the kept part isolated as above and on one line
// (WithBlanksForLineBreaks). A received value reaches it through ShownText
// (dicom/ShownText.h), which reads no more of the value than this shows.
std::wstring ShownValueText(std::wstring_view value, size_t maximum = kLongestShownValue);
// The UTF-16 length of a shown text without its direction isolates (U+2068, U+2069): the
// characters a reader sees.
size_t ShownLength(std::wstring_view text);

// C library semantics without the locale: atoi (leading white space, a sign, digits; stops at
// the first other character; no digits give 0; saturates to the 32-bit range) and atof
// (leading white space, then the longest decimal number; 0 when none starts the text).
int32_t ParseIntPrefix(std::string_view text);
int32_t ParseIntPrefix(std::wstring_view text);
double ParseDoublePrefix(std::string_view text);
double ParseDoublePrefix(std::wstring_view text);

// printf-style formatting in the "C" locale, whatever the process locale is.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, widened; for formats whose output is ASCII (numbers, fixed words).
std::wstring FormatCW(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The C library's description of an errno value ("No space left on device"), in English
// whatever the locale, as the program's own messages are; "Unknown error N" for a value it does
// not know.
std::wstring SystemErrorText(int error);
