#include "dicom/CharacterSet.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Text.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr char kEsc = '\x1b';

// ---- Term lookup ----

struct TermCodePage {
  std::wstring_view term;  // a view, so that no search measures its term again
  uint16_t codePage;
};

// Searched in this order, each as a substring of the whole text: the first found wins, so
// "ISO_IR 138" is not taken for "ISO_IR 13", and "ISO_IR 144", "148" and "149" come before
// "ISO_IR 14".
constexpr TermCodePage kTerms[] = {
    {L"ISO_IR 126", 28597},      {L"ISO 2022 IR 126", 28597}, {L"ISO_IR 100", 28591},
    {L"ISO 2022 IR 100", 28591}, {L"ISO_IR 101", 28592},      {L"ISO 2022 IR 101", 28592},
    {L"ISO_IR 109", 28593},      {L"ISO 2022 IR 109", 28593}, {L"ISO_IR 110", 28594},
    {L"ISO 2022 IR 110", 28594}, {L"ISO_IR 148", 28599},      {L"ISO 2022 IR 148", 28599},
    {L"ISO_IR 127", 28596},      {L"ISO 2022 IR 127", 28596}, {L"ISO_IR 138", 28598},
    {L"ISO 2022 IR 138", 28598}, {L"ISO_IR 144", 28595},      {L"ISO 2022 IR 144", 28595},
    {L"ISO_IR 149", 949},        {L"ISO 2022 IR 149", 949},   {L"ISO_IR 192", 65001},
    {L"ISO 2022 IR 192", 65001}, {L"ISO_IR 196", 65001},      {L"GB18030", 54936},
    {L"GBK", 936},               {L"ISO_IR 166", 874},        {L"ISO 2022 IR 166", 874},   {L"ISO_IR 13", 932},
    {L"ISO 2022 IR 13", 932},    {L"ISO_IR 14", 932},         {L"ISO 2022 IR 14", 932},
    {L"ISO_IR 87", 50222},       {L"ISO 2022 IR 87", 50222},  {L"ISO_IR 159", 50222},
    {L"ISO 2022 IR 159", 50222},
};
static_assert(std::size(kTerms) == 35);

bool IsUtf8Charset(const std::wstring& charset) { return charset == L"ISO_IR 192" || charset == L"ISO_IR 196"; }

// The character-set terms for the three component groups. A single value serves all three
// groups; of several values, the first serves group 1 (ISO_IR 100 when empty), the second
// group 2 and the rest group 3, an empty one taking the term before it.
std::array<std::wstring, 3> SplitTerms(const std::wstring& charset) {
  std::array<std::wstring, 3> terms;
  const size_t first = charset.find(L'\\');
  if (first == std::wstring::npos) {
    terms = {charset, charset, charset};
  } else {
    terms[0] = charset.substr(0, first);
    const std::wstring rest = charset.substr(first + 1);
    const size_t second = rest.find(L'\\');
    terms[1] = second == std::wstring::npos ? rest : rest.substr(0, second);
    terms[2] = second == std::wstring::npos ? rest : rest.substr(second + 1);
  }
  if (terms[0].empty()) terms[0] = L"ISO_IR 100";
  if (terms[1].empty()) terms[1] = terms[0];
  if (terms[2].empty()) terms[2] = terms[1];
  return terms;
}

// ---- ISO 2022 escape sequences (ESC, intermediate bytes 0x20..0x2F, one final byte) ----

struct EscapeSequence {
  std::string_view intermediates;
  char final = 0;
  size_t length = 0;  // 0: not a complete escape sequence
};

EscapeSequence ReadEscape(std::string_view bytes, size_t at) {
  EscapeSequence escape;
  size_t end = at + 1;
  while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
  if (end < bytes.size() && bytes[end] >= 0x30 && bytes[end] <= 0x7E) {
    escape.intermediates = bytes.substr(at + 1, end - at - 1);
    escape.final = bytes[end];
    escape.length = end + 1 - at;
  }
  return escape;
}

// ---- Component groups ----

// The "=" bytes that separate component groups. Only a "=" in the single-byte text state
// counts: after a two-byte set is invoked in G0 (ESC $ B, ESC $ ( D ...), and for half-width
// katakana in G0 (ESC ( I) or shifted out (SO, up to SI), byte 0x3D is part of a character.
// ESC ( B, ESC ( J and every other control character return to the text state (PS3.5
// 6.1.2.5.3).
std::vector<size_t> GroupDelimiters(std::string_view bytes) {
  std::vector<size_t> delimiters;
  bool textG0 = true, shiftedOut = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (b == kEsc) {
      const EscapeSequence escape = ReadEscape(bytes, i);
      if (escape.intermediates == "(") textG0 = escape.final == 'B' || escape.final == 'J';
      if (escape.intermediates == "$" || escape.intermediates.substr(0, 2) == "$(") textG0 = false;
      if (escape.length > 0) i += escape.length - 1;
    } else if (b == '\x0e' || b == '\x0f') {
      shiftedOut = b == '\x0e';
    } else if (b >= 0 && b < 0x20) {
      textG0 = true;
      shiftedOut = false;
    } else if (b == '=' && textG0 && !shiftedOut) {
      delimiters.push_back(i);
    }
  }
  return delimiters;
}

struct Groups {
  std::array<std::string_view, 3> bytes;
  size_t delimiterCount = 0;
};

// Group 1 up to the first delimiter, group 2 up to the second, group 3 the rest (with any
// further "=").
Groups SplitGroups(std::string_view value, const std::vector<size_t>& delimiters) {
  Groups groups;
  groups.delimiterCount = delimiters.size();
  const size_t first = delimiters[0];
  groups.bytes[0] = value.substr(0, first);
  if (delimiters.size() == 1) {
    groups.bytes[1] = value.substr(first + 1);
  } else {
    groups.bytes[1] = value.substr(first + 1, delimiters[1] - first - 1);
    groups.bytes[2] = value.substr(delimiters[1] + 1);
  }
  return groups;
}

// Group 1's text, then "=" and group 2's, then "=" and group 3's. An empty group keeps its "="
// only in values shorter than 256 bytes.
std::wstring JoinGroups(const std::array<std::wstring, 3>& texts, size_t delimiterCount, size_t valueLength) {
  const size_t counted = valueLength < 256 ? delimiterCount : 0;
  std::wstring out = texts[0];
  if (!texts[1].empty()) out += L"=" + texts[1];
  else if (counted >= 1) out += L"=";
  if (!texts[2].empty()) out += L"=" + texts[2];
  else if (counted >= 2) out += L"=";
  return out;
}

// ---- Code-page path ----

// Before reading code page 949, every ESC with at least four bytes after it is dropped with
// the three bytes that follow it (ESC $ ) C); an ESC among the last four bytes stays.
std::string RemoveKoreanEscapes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] == kEsc && i + 4 < bytes.size()) {
      i += 4;
    } else {
      out.push_back(bytes[i++]);
    }
  }
  return out;
}

std::wstring DecodeInCodePage(uint16_t codePage, std::string_view bytes) {
  if (codePage == kCodePageKorean) return DecodeCodePage(codePage, RemoveKoreanEscapes(bytes));
  return DecodeCodePage(codePage, bytes);
}

// ---- ISO 2022 path (PS3.3 C.12.1.1.2, PS3.5 6.1.2.5) ----

// What a code element holds. G0 holds ASCII or a two-byte set; G1 the upper half of a
// single-byte set, half-width katakana or a two-byte set in GR.
enum class SetKind : uint8_t { Ascii, SingleByte, Katakana, DoubleByte };

struct CodeElement {
  SetKind kind = SetKind::Ascii;
  uint16_t codePage = 0;                           // SingleByte
  DoubleByteSet set = DoubleByteSet::JisX0208;     // DoubleByte
};

struct CodeState {
  CodeElement g0;
  CodeElement g1{SetKind::SingleByte, kCodePageLatin1};
};

struct Designation {
  std::string_view intermediates;
  char final;
  bool toG1;
  CodeElement element;
};

// The escape sequences of PS3.3 Tables C.12-3 and C.12-4, and GB 2312 (ISO-IR 58). JIS X 0201
// Roman (ESC ( J) reads as ASCII: its yen sign and overline sit at backslash and tilde, and the
// backslash must stay the value delimiter. ESC $ @ (the 1978 edition of JIS X 0208) reads as
// JIS X 0208.
constexpr Designation kDesignations[] = {
    {"(", 'B', false, {SetKind::Ascii}},
    {"(", 'J', false, {SetKind::Ascii}},
    {"$", 'B', false, {SetKind::DoubleByte, 0, DoubleByteSet::JisX0208}},
    {"$", '@', false, {SetKind::DoubleByte, 0, DoubleByteSet::JisX0208}},
    {"$(", 'D', false, {SetKind::DoubleByte, 0, DoubleByteSet::JisX0212}},
    {")", 'I', true, {SetKind::Katakana}},
    {"-", 'A', true, {SetKind::SingleByte, 28591}},
    {"-", 'B', true, {SetKind::SingleByte, 28592}},
    {"-", 'C', true, {SetKind::SingleByte, 28593}},
    {"-", 'D', true, {SetKind::SingleByte, 28594}},
    {"-", 'F', true, {SetKind::SingleByte, 28597}},
    {"-", 'G', true, {SetKind::SingleByte, 28596}},
    {"-", 'H', true, {SetKind::SingleByte, 28598}},
    {"-", 'L', true, {SetKind::SingleByte, 28595}},
    {"-", 'M', true, {SetKind::SingleByte, 28599}},
    {"-", 'T', true, {SetKind::SingleByte, kCodePageThai}},
    {"$)", 'C', true, {SetKind::DoubleByte, 0, DoubleByteSet::KsX1001}},
    {"$)", 'A', true, {SetKind::DoubleByte, 0, DoubleByteSet::Gb2312}},
};

const Designation* FindDesignation(const EscapeSequence& escape) {
  for (const auto& designation : kDesignations)
    if (designation.intermediates == escape.intermediates && designation.final == escape.final) return &designation;
  return nullptr;
}

// Value 1 of (0008,0005) by its ISO-IR number, and the G1 designation it stands for.
struct InitialSet {
  std::wstring_view number;
  std::string_view intermediates;
  char final;
};

constexpr InitialSet kInitialSets[] = {
    {L"IR 100", "-", 'A'}, {L"IR 101", "-", 'B'}, {L"IR 109", "-", 'C'}, {L"IR 110", "-", 'D'},
    {L"IR 126", "-", 'F'}, {L"IR 127", "-", 'G'}, {L"IR 138", "-", 'H'}, {L"IR 144", "-", 'L'},
    {L"IR 148", "-", 'M'}, {L"IR 166", "-", 'T'}, {L"IR 13", ")", 'I'},  {L"IR 149", "$)", 'C'},
    {L"IR 58", "$)", 'A'},
};

bool UsesCodeExtensions(const std::wstring& charset) { return charset.find(L"ISO 2022") != std::wstring::npos; }

// The state at the start of a value and after each delimiter: G0 holds ASCII and G1 the set of
// value 1 of (0008,0005); ISO 8859-1 when value 1 is empty or names no single-byte or G1 set.
// The two-byte G0 sets (ISO 2022 IR 87, 159) are always invoked by their escape sequence:
// value 1 must leave ASCII in G0 so that the delimiters can be written.
CodeState InitialCodeState(const std::wstring& charset) {
  std::wstring_view first(charset);
  first = first.substr(0, first.find(L'\\'));
  const std::wstring value1 = TrimWhite(first);
  std::wstring_view number(value1);
  if (number.substr(0, 9) == L"ISO 2022 ") number.remove_prefix(9);
  else if (number.substr(0, 4) == L"ISO_") number.remove_prefix(4);
  CodeState state;
  for (const auto& set : kInitialSets) {
    if (set.number != number) continue;
    if (const Designation* designation = FindDesignation({set.intermediates, set.final, 1}))
      state.g1 = designation->element;
  }
  return state;
}

bool IsG0Byte(uint8_t b) { return b >= 0x21 && b <= 0x7E; }
bool IsG1Byte(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// Decodes one value or component group by its escape sequences. The state returns to the
// initial one at every control character and at the delimiters "^", "=" and "\\" in G0.
std::wstring DecodeIso2022(std::string_view bytes, const CodeState& initial) {
  std::wstring out;
  out.reserve(bytes.size());
  CodeState state = initial;
  const size_t n = bytes.size();
  auto byteAt = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  for (size_t i = 0; i < n;) {
    const uint8_t b = byteAt(i);
    if (b == 0x1B) {
      const EscapeSequence escape = ReadEscape(bytes, i);
      if (const Designation* designation = escape.length ? FindDesignation(escape) : nullptr) {
        (designation->toG1 ? state.g1 : state.g0) = designation->element;
      } else {
        out.push_back(kReplacement);  // a set we do not know: its text cannot be read
      }
      i += escape.length ? escape.length : 1;
    } else if (b < 0x20) {
      out.push_back(b);
      state = initial;
      ++i;
    } else if (b < 0x80 && state.g0.kind == SetKind::DoubleByte && b != 0x20) {
      const bool pair = IsG0Byte(b) && i + 1 < n && IsG0Byte(byteAt(i + 1));
      out.push_back(pair ? DecodeDoubleByte(state.g0.set, b, byteAt(i + 1)) : kReplacement);
      i += pair ? 2 : 1;
    } else if (b < 0x80) {
      out.push_back(b);
      if (b == '^' || b == '=' || b == '\\') state = initial;
      ++i;
    } else if (state.g1.kind == SetKind::DoubleByte) {
      const bool pair = IsG1Byte(b) && i + 1 < n && IsG1Byte(byteAt(i + 1));
      out.push_back(pair ? DecodeDoubleByte(state.g1.set, b, byteAt(i + 1)) : kReplacement);
      i += pair ? 2 : 1;
    } else {
      const bool katakana = state.g1.kind == SetKind::Katakana;
      out.push_back(katakana ? (b >= 0xA1 && b <= 0xDF ? DecodeJisX0201Katakana(b) : kReplacement)
                             : DecodeSingleByte(state.g1.codePage, b));
      ++i;
    }
  }
  return out;
}

// ---- Encoding ----

// After a Korean encoding, ESC $ ) C goes after every "^" that is followed by something other
// than ESC.
std::string InsertKoreanEscapes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == '^' && i + 1 < bytes.size() && bytes[i + 1] != kEsc) out += "\x1b$)C";
  }
  return out;
}

}  // namespace

uint16_t CharacterSetToCodePage(const std::wstring& charset) {
  if (charset.empty()) return 0;
  for (const auto& entry : kTerms)
    if (charset.find(entry.term) != std::wstring::npos) return entry.codePage;
  return 0;
}

namespace {

// What a character-set text says for decoding, worked out once for the text last seen on
// this thread: the values of one data set come with the same text over and over.
struct DecodingFacts {
  std::wstring text;     // as passed
  std::wstring charset;  // trimmed
  bool utf8 = false;
  bool extensions = false;
  CodeState initial;
  uint16_t codePage = 0;            // of a value without component groups
  uint16_t firstGroupCodePage = 0;  // of the first of a value's component groups
};

const DecodingFacts& DecodingFactsOf(const std::wstring& charsetText) {
  thread_local DecodingFacts facts;
  thread_local bool known = false;
  if (known && facts.text == charsetText) return facts;
  facts.text = charsetText;
  facts.charset = TrimWhite(charsetText);
  facts.utf8 = IsUtf8Charset(facts.charset);
  facts.extensions = UsesCodeExtensions(facts.charset);
  facts.initial = facts.extensions ? InitialCodeState(facts.charset) : CodeState{};
  facts.codePage = CharacterSetToCodePage(facts.charset);
  facts.firstGroupCodePage = CharacterSetToCodePage(SplitTerms(facts.charset)[0]);
  known = true;
  return facts;
}

// `valueLength` is the length of the whole value, of which `value` may be the start.
std::wstring DecodeValue(std::string_view value, const DecodingFacts& facts, size_t valueLength) {
  if (facts.utf8) return DecodeCodePage(kCodePageUtf8, value);

  const std::vector<size_t> delimiters = GroupDelimiters(value);
  if (delimiters.empty())
    return facts.extensions ? DecodeIso2022(value, facts.initial) : DecodeInCodePage(facts.codePage, value);

  const Groups groups = SplitGroups(value, delimiters);
  const std::array<std::wstring, 3> terms = SplitTerms(facts.charset);
  std::array<std::wstring, 3> texts;
  for (size_t g = 0; g < 3; ++g) {
    if (groups.bytes[g].empty()) continue;
    texts[g] = facts.extensions ? DecodeIso2022(groups.bytes[g], facts.initial)
                                : DecodeInCodePage(CharacterSetToCodePage(terms[g]), groups.bytes[g]);
  }
  return JoinGroups(texts, groups.delimiterCount, valueLength);
}

// ---- The start of a long value ----

// The start of a value reads as the whole value does except for its last characters: every
// decoder goes from left to right, looking at most 4 bytes past where a character begins (a
// UTF-8 or GB 18030 character, an escape sequence of code page 50222, a Korean escape dropped
// with the 3 bytes after it when 4 follow), the Korean reading one byte more after the drop;
// a byte gives at most one character, and a "=" may stand before a last group made of them.
// Escape sequences of any length are not cut (CutBeforeOpenEscape).
constexpr size_t kUnsettledCharacters = 8;

// Where the start may end: before an escape sequence it does not hold to its final byte, whose
// intermediate bytes would otherwise read as text.
size_t CutBeforeOpenEscape(std::string_view start) {
  const size_t escape = start.rfind(kEsc);
  if (escape == std::string_view::npos) return start.size();
  for (size_t i = escape + 1; i < start.size(); ++i)
    if (start[i] < 0x20 || start[i] > 0x2F) return start.size();
  return escape;
}

// The first `count` characters of the value that `start` begins, when its reading settles
// them. A "=" after the start would make it the first component group: when that is read in
// another code page than a value without groups, both readings must agree.
std::optional<std::wstring> SettledStart(std::string_view start, const DecodingFacts& facts, size_t count) {
  const std::string_view cut = start.substr(0, CutBeforeOpenEscape(start));
  std::wstring text = DecodeValue(cut, facts, start.size());
  if (text.size() < count + kUnsettledCharacters) return std::nullopt;
  const bool groupless = !facts.utf8 && !facts.extensions && GroupDelimiters(cut).empty();
  if (groupless && facts.codePage != facts.firstGroupCodePage &&
      DecodeInCodePage(facts.firstGroupCodePage, cut) != text)
    return std::nullopt;
  text.resize(count);
  return text;
}

}  // namespace

std::wstring DecodeDicomText(const char* bytes, const std::wstring& charsetText) {
  if (!bytes) return {};
  const std::string_view value(bytes);
  return DecodeValue(value, DecodingFactsOf(charsetText), value.size());
}

std::wstring DecodeDicomTextStart(std::string_view value, const std::wstring& charsetText, size_t count) {
  const DecodingFacts& facts = DecodingFactsOf(charsetText);
  // At first four bytes for each character, as UTF-8 and GB 18030 may take, then twice as
  // many each time escape sequences or undecodable bytes took more; a value of less than
  // eight bytes for each character is read whole. No start is shorter than 256 bytes, below
  // which a value keeps the "=" of empty component groups.
  size_t take = count < value.size() / 8 ? 4 * (count + kUnsettledCharacters) + 256 : value.size();
  for (;; take = take < value.size() / 2 ? 2 * take : value.size()) {
    const std::string_view start = value.substr(0, take);
    const size_t end = start.find('\0');  // the value ends at a NUL, as DecodeDicomText reads it
    if (end != std::string_view::npos || take >= value.size()) {
      const std::string_view whole = start.substr(0, end);
      std::wstring text = DecodeValue(whole, facts, whole.size());
      if (text.size() > count) text.resize(count);
      return text;
    }
    if (std::optional<std::wstring> text = SettledStart(start, facts, count)) return std::move(*text);
  }
}

std::string EncodeDicomText(const std::wstring& text, const std::wstring& charsetText) {
  std::wstring charset = TrimWhite(charsetText);
  if (IsUtf8Charset(charset)) return EncodeCodePage(kCodePageUtf8, text);
  if (!charset.empty() && charset.front() == L'\\') charset = L"ISO_IR 100" + charset;

  const size_t first = text.find(L'=');
  if (first == std::wstring::npos) {
    const uint16_t codePage = CharacterSetToCodePage(charset);
    const std::string bytes = EncodeCodePage(codePage, text);
    return codePage == kCodePageKorean ? InsertKoreanEscapes(bytes) : bytes;
  }
  const size_t second = text.find(L'=', first + 1);
  const std::wstring_view whole(text);
  const std::wstring_view groups[3] = {
      whole.substr(0, first),
      second == std::wstring::npos ? whole.substr(first + 1) : whole.substr(first + 1, second - first - 1),
      second == std::wstring::npos ? std::wstring_view() : whole.substr(second + 1)};
  const std::array<std::wstring, 3> terms = SplitTerms(charset);
  std::string out;
  for (size_t g = 0; g < 3; ++g) {
    if (g == 1 || (g == 2 && second != std::wstring::npos)) out.push_back('=');
    if (!groups[g].empty()) out += EncodeCodePage(CharacterSetToCodePage(terms[g]), groups[g]);
  }
  return out;
}
