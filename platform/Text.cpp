/*
 * Implements the locale-free text helpers: trimming, ASCII case rules, Latin-1, UTF-8 and UTF-16
 * conversion, direction isolation of shown values, and number parsing and formatting. Number
 * parsing and formatting go through one "C" locale created on first use, so the process locale
 * never changes the decimal point. ShownValueText runs IsolateDirection before
 * WithBlanksForLineBreaks, so isolates restart at each paragraph separator before those separators
 * become blanks. ShownLength then counts the result without its isolates. Each wide character is
 * taken as one code point, which the UTF-8 and UTF-16 writers rely on.
 */
#include "platform/Text.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

namespace {

locale_t CLocale() {
  // A function-local static is created once, even with several threads, and stays in use for the
  // whole process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

std::string AsciiPrefix(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c <= 0 || c > 0x7F) break;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string VFormatC(const char* format, va_list args) {
  // uselocale changes only the calling thread's locale, so other threads keep theirs; the old one
  // is set back before returning.
  locale_t previous = uselocale(CLocale());
  va_list copy;
  // The first vsnprintf uses up the copy, so the original list is still whole for the second pass.
  va_copy(copy, args);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string out;
  // n is the full length without the NUL, so the output fits in the small buffer when n < 256; n =
  // 300 takes a 301-byte buffer and a second formatting.
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, args);
    out.assign(big.data(), static_cast<size_t>(n));
  }
  uselocale(previous);
  return out;
}

}  // namespace

// The range '\t' to '\r' is codes 9 to 13: tab, line feed, vertical tab, form feed and carriage
// return.
bool IsWhite(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring TrimWhite(std::wstring_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsWhite(text[begin])) ++begin;
  while (end > begin && IsWhite(text[end - 1])) --end;
  return std::wstring(text.substr(begin, end - begin));
}

void TrimWhiteInPlace(std::wstring& text) {
  const auto white = [](wchar_t c) { return IsWhite(c); };
  // The end is cut first, so the erase at the front moves only the kept characters; an all-blank
  // text is already empty by then.
  text.erase(std::find_if_not(text.rbegin(), text.rend(), white).base(), text.end());
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), white));
}

// Bytes go to IsWhite as unsigned char, so a byte of 0x80 or more is never a negative value.
std::string TrimWhite(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsWhite(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsWhite(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// 32 is the distance from 'a' to 'A'; characters outside a-z pass unchanged.
wchar_t ToUpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

std::wstring ToUpperAscii(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = ToUpperAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool EqualsNoCaseAscii(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(static_cast<unsigned char>(a[i])) != ToUpperAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWithNoCaseAscii(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCaseAscii(text.substr(0, prefix.size()), prefix);
}

std::wstring WidenLatin1(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

std::string NarrowLatin1(std::wstring_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i)
    out[i] = (text[i] >= 0 && text[i] <= 0xFF) ? static_cast<char>(text[i]) : '?';
  return out;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    // Surrogate halves and values past U+10FFFF are replaced before encoding, so every output is
    // well-formed UTF-8.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // U+1F600 becomes F0 9F 98 80: 0x1F600 >> 18 is 0, then the 6-bit groups 0x1F, 0x18 and 0x00
      // each get the 0x80 marker.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring WideFromUtf8(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t c = 0, minimum = 0;
    // C0 and C1 would only start overlong forms, and F5 to FF would exceed U+10FFFF, so those
    // bytes keep length 0 and are replaced; `minimum` catches overlong 3- and 4-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2, c = b0 & 0x1F, minimum = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, c = b0 & 0x0F, minimum = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, c = b0 & 0x07, minimum = 0x10000;
    size_t k = 1;
    // Stops at the end of input or at the first byte that is no continuation, leaving k below
    // length.
    for (; length && k < length && i + k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    if (length == 0 || k != length || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);  // one replacement for the bad lead byte and its taken continuations
      // The byte that broke the sequence is read again as a new start, so E2 82 41 gives U+FFFD
      // and then 'A'; a complete but invalid form such as ED A0 80 is skipped whole.
      i += (length == 0) ? 1 : k;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

size_t Utf16Length(std::wstring_view text) {
  size_t n = 0;
  // A code point above U+FFFF needs a surrogate pair, so it counts as two units.
  for (wchar_t c : text) n += (static_cast<uint32_t>(c) > 0xFFFF) ? 2 : 1;
  return n;
}

char16_t* WriteUtf16(std::wstring_view text, char16_t* out) {
  for (wchar_t c : text) {
    const auto code = static_cast<uint32_t>(c);
    // U+1F600 minus 0x10000 is 0xF600; its top 10 bits 0x3D and low 10 bits 0x200 give D83D DE00.
    if (code <= 0xFFFF) {
      *out++ = static_cast<char16_t>(code);
    } else if (code <= 0x10FFFF) {
      *out++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      *out++ = u'\uFFFD';
    }
  }
  return out;
}

std::wstring WithBlanksForCarets(std::wstring text) {
  std::replace(text.begin(), text.end(), L'^', L' ');
  return text;
}

std::wstring CutToUtf8Length(std::wstring_view text, size_t maximum) {
  size_t bytes = 0, kept = 0;
  for (; kept < text.size(); ++kept) {
    const size_t length = Utf8FromWide(text.substr(kept, 1)).size();
    // bytes never exceeds maximum, so the subtraction cannot wrap; "aé€" with a maximum of 4 keeps
    // "aé" (1 + 2 bytes), since "€" needs 3 more.
    if (length > maximum - bytes) break;
    bytes += length;
  }
  return std::wstring(text.substr(0, kept));
}

bool IsInvisibleFormatCharacter(wchar_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF;
}

namespace {

constexpr wchar_t kFirstStrongIsolate = 0x2068;
constexpr wchar_t kPopDirectionalIsolate = 0x2069;

bool IsDirectionControl(wchar_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool OpensIsolate(wchar_t c) { return c >= 0x2066 && c <= 0x2068; }

// Bidirectional class B (UAX #9).
bool IsParagraphSeparator(wchar_t c) {
  return c == 0x000A || c == 0x000D || (c >= 0x001C && c <= 0x001E) || c == 0x0085 || c == 0x2029;
}

// What ends a line where text is laid out: the paragraph separators, and the line feed's
// kin that stand inside a paragraph (vertical tab, form feed, U+2028 LINE SEPARATOR).
bool IsLineBreak(wchar_t c) { return IsParagraphSeparator(c) || c == 0x000B || c == 0x000C || c == 0x2028; }

}  // namespace

std::wstring IsolateDirection(std::wstring text) {
  std::wstring out;
  out.reserve(text.size() + 2);
  bool isolated = false;  // an isolate of ours is open
  size_t open = 0;        // isolates the text opened within ours and has not closed
  for (const wchar_t c : text) {
    if (IsParagraphSeparator(c)) {
      if (isolated) out.append(open + 1, kPopDirectionalIsolate);
      isolated = false;
      open = 0;
      out.push_back(c);
      continue;
    }
    // Ours opens only at a paragraph's first character that is no separator, so an empty paragraph
    // gets no isolate.
    if (!isolated) out.push_back(kFirstStrongIsolate);
    isolated = true;
    if (c == kPopDirectionalIsolate) {
      // An unmatched PDI is dropped, because it would close our isolate early.
      if (open == 0) continue;
      --open;
    } else if (OpensIsolate(c)) {
      ++open;
    }
    out.push_back(c);
  }
  if (isolated) out.append(open + 1, kPopDirectionalIsolate);
  return out;
}

std::wstring IsolateDirectionControls(std::wstring text) {
  // Text without any direction control comes back unchanged, and no copy is built.
  if (std::none_of(text.begin(), text.end(), IsDirectionControl)) return text;
  return IsolateDirection(std::move(text));
}

std::wstring WithBlanksForLineBreaks(std::wstring text) {
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // kept never passes i, so the loop writes into the same string behind what it reads.
    text[kept++] = IsLineBreak(c) ? L' ' : c;
    // The LF of a CR LF pair is skipped, so the pair gives one blank, not two.
    if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
  }
  text.resize(kept);
  return text;
}

std::wstring ShownValueText(std::wstring_view value, size_t maximum) {
  if (value.size() <= maximum) return WithBlanksForLineBreaks(IsolateDirection(std::wstring(value)));
  // With a maximum of 194, a 200-character value keeps 191 characters and "..."; the dots stand
  // outside the isolate.
  return WithBlanksForLineBreaks(IsolateDirection(std::wstring(value.substr(0, maximum - 3)))) + L"...";
}

size_t ShownLength(std::wstring_view text) {
  size_t n = 0;
  for (wchar_t c : text)
    if (c != kFirstStrongIsolate && c != kPopDirectionalIsolate) n += (static_cast<uint32_t>(c) > 0xFFFF) ? 2 : 1;
  return n;
}

int32_t ParseIntPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsWhite(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at 2^31 stops overflow on long digit runs and still lets "-2147483648" come out
    // exact.
    if (value > 2147483648LL) value = 2147483648LL;  // saturate; keeps room for INT32_MIN
  }
  if (negative) value = -value;
  // A positive value of 2^31, as from "3000000000", becomes INT32_MAX.
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

int32_t ParseIntPrefix(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  return ParseIntPrefix(AsciiPrefix(text.substr(i)));
}

double ParseDoublePrefix(std::string_view text) {
  // strtod_l needs a NUL-terminated string, so the view is copied up to its first NUL.
  const std::string copy(text.substr(0, text.find('\0')));
  // In the "C" locale the decimal point is always '.', whatever the user's locale.
  return strtod_l(copy.c_str(), nullptr, CLocale());
}

double ParseDoublePrefix(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  return ParseDoublePrefix(AsciiPrefix(text.substr(i)));
}

std::string FormatC(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VFormatC(format, args);
  va_end(args);
  return out;
}

std::wstring FormatCW(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VFormatC(format, args);
  va_end(args);
  // Each output byte becomes one character, which keeps ASCII output as it is.
  return WidenLatin1(out);
}

std::wstring SystemErrorText(int error) {
  // strerrordesc_np gives the untranslated English text, or null for an unknown number.
  const char* text = strerrordesc_np(error);
  return text ? WidenLatin1(text) : FormatCW("Unknown error %d", error);
}
