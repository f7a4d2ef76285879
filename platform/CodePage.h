#pragma once
// Conversions between 8-bit text and wide text by Windows code page number, on glibc iconv.
// The code pages: 0 (the system ANSI code page, Windows-1252 here), 874 (Thai), 932 (Shift-JIS),
// 949 (Korean Unified Hangul Code), 28591-28599 (ISO 8859-1 to -9), 50222 (ISO-2022-JP with
// half-width katakana), 936 (GBK), 54936 (GB 18030) and 65001 (UTF-8). Any other number
// converts as 0.
// All functions are safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint16_t kCodePageAnsi = 0;
inline constexpr uint16_t kCodePageThai = 874;
inline constexpr uint16_t kCodePageShiftJis = 932;
inline constexpr uint16_t kCodePageGbk = 936;
inline constexpr uint16_t kCodePageKorean = 949;
inline constexpr uint16_t kCodePageLatin1 = 28591;  // ISO 8859-n is 28590 + n
inline constexpr uint16_t kCodePageIso2022Jp = 50222;
inline constexpr uint16_t kCodePageGb18030 = 54936;
inline constexpr uint16_t kCodePageUtf8 = 65001;

// Never fails: a byte sequence that does not convert becomes U+FFFD, and decoding goes on
// after its first byte. At most one wide character comes out per byte.
std::wstring DecodeCodePage(uint16_t codePage, std::string_view bytes);

// A character the code page cannot hold becomes "?".
std::string EncodeCodePage(uint16_t codePage, std::wstring_view text);

// The character of one byte in a single-byte code page (0, 874, 28591-28599); U+FFFD where the
// code page has none, or when the code page is not a single-byte one.
wchar_t DecodeSingleByte(uint16_t codePage, uint8_t byte);

// The 94 x 94 two-byte sets of ISO 2022 (ISO-IR 87, 159, 149 and 58).
enum class DoubleByteSet : uint8_t { JisX0208, JisX0212, KsX1001, Gb2312 };

// The character at row and cell (each 0x21..0x7E; the high bit is ignored, so the GR form
// 0xA1..0xFE works as well); U+FFFD when unassigned or out of range.
wchar_t DecodeDoubleByte(DoubleByteSet set, uint8_t row, uint8_t cell);

// A half-width katakana of JIS X 0201 (0x21..0x5F, high bit ignored) as U+FF61..U+FF9F;
// U+FFFD for any other byte.
wchar_t DecodeJisX0201Katakana(uint8_t byte);
