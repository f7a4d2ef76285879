/*
 * Converts between wide strings and byte text in numbered code pages. The two public entry points
 * dispatch in a fixed order: UTF-8 goes to the Text helpers, code page 50222 goes to a
 * hand-written ISO-2022-JP state machine built on the 94 x 94 tables, four multi-byte pages go
 * through per-thread iconv handles, and every other page goes through a single-byte table, with
 * unlisted pages falling back to the kCodePageAnsi table. The single-byte and double-byte tables
 * are built once through iconv on first use and only read afterwards. Bytes that cannot be read
 * become U+FFFD, and characters that cannot be written become '?'.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
// This is iconv_open's failure value.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// iconv handles carry conversion state and must not be shared between threads, so every
// thread keeps its own, opened on first use and closed when the thread ends.
class IconvCache {
 public:
  ~IconvCache() {
    // Only handles that opened are ever stored, so each one is closed exactly once.
    for (auto& entry : entries_) iconv_close(entry.handle);
  }
  // `name` is one of the literals below, so the pointer identifies the character set.
  iconv_t Get(const char* name, bool toWide) {
    for (auto& entry : entries_)
      if (entry.name == name && entry.toWide == toWide) return Reset(entry.handle);
    iconv_t handle = toWide ? iconv_open("WCHAR_T", name) : iconv_open(name, "WCHAR_T");
    if (handle == kNoIconv) return kNoIconv;
    entries_.push_back({name, toWide, handle});
    return handle;
  }

 private:
  static iconv_t Reset(iconv_t handle) {
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    return handle;
  }
  struct Entry {
    const char* name;
    bool toWide;
    iconv_t handle;
  };
  std::vector<Entry> entries_;
};

iconv_t ThreadIconv(const char* name, bool toWide) {
  // Each thread gets its own cache, and its destructor closes that thread's handles when the
  // thread ends.
  thread_local IconvCache cache;
  return cache.Get(name, toWide);
}

std::wstring IconvDecode(const char* name, std::string_view bytes) {
  iconv_t handle = ThreadIconv(name, true);
  // When the character set cannot be opened, the bytes are widened through WidenLatin1 instead.
  if (handle == kNoIconv) return WidenLatin1(bytes);
  std::wstring out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  wchar_t buffer[256];
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    const size_t result = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
    // errno is read before append can change it.
    const int error = errno;
    out.append(buffer, (sizeof buffer - outLeft) / sizeof(wchar_t));
    // On success all input has been used. E2BIG with some output only means the buffer filled, so
    // the loop goes on with an empty buffer. Any other failure falls through to the replacement
    // below.
    if (result != static_cast<size_t>(-1) || (error == E2BIG && outLeft < sizeof buffer)) continue;
    // Invalid or cut-off sequence: one replacement, then go on after its first byte.
    out.push_back(kReplacement);
    ++in;
    --inLeft;
    // The state is reset so the bytes after the skipped one are read from the initial state.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string IconvEncode(const char* name, std::wstring_view text) {
  iconv_t handle = ThreadIconv(name, false);
  if (handle == kNoIconv) return NarrowLatin1(text);
  std::string out;
  out.reserve(text.size() * 2);
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
  size_t inLeft = text.size() * sizeof(wchar_t);
  char buffer[512];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t result = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(buffer, sizeof buffer - outLeft);
    if (result != static_cast<size_t>(-1) || (error == E2BIG && outLeft < sizeof buffer)) continue;
    out.push_back('?');  // the target has no code for this character
    in += sizeof(wchar_t);
    inLeft -= std::min(inLeft, sizeof(wchar_t));
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // A call with no input writes out any closing shift sequence a stateful target needs.
  iconv(handle, nullptr, nullptr, &outPtr, &outLeft);  // return to the initial shift state
  out.append(buffer, sizeof buffer - outLeft);
  return out;
}

// One character of `bytes` in the iconv set `name`, or U+FFFD when it is not exactly one.
wchar_t IconvOneCharacter(iconv_t handle, const char* bytes, size_t count) {
  // The state is reset first so the previous character's conversion cannot affect this one.
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  size_t inLeft = count;
  wchar_t out[2];
  char* outPtr = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof out;
  const size_t result = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
  // A byte sequence that yields no character, two characters, or leaves input unread counts as a
  // failure.
  if (result == static_cast<size_t>(-1) || inLeft != 0 || outLeft != sizeof(wchar_t)) return kReplacement;
  return out[0];
}

// ---- Single-byte code pages: one table per code page, built once through iconv. ----

struct SingleByteTable {
  // Indexed by byte value.
  std::array<wchar_t, 256> toWide{};
  std::vector<std::pair<wchar_t, uint8_t>> fromWide;  // sorted by character
};

// Position i here matches tables[i] in SingleByteTableFor.
constexpr std::pair<uint16_t, const char*> kSingleByteNames[] = {
    {kCodePageAnsi, "CP1252"},   {kCodePageThai, "CP874"},     {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},       {28593, "ISO-8859-3"},        {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},       {28596, "ISO-8859-6"},        {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},       {28599, "ISO-8859-9"},
};
constexpr size_t kSingleByteCount = std::size(kSingleByteNames);

SingleByteTable BuildSingleByteTable(const char* name) {
  SingleByteTable table;
  iconv_t handle = iconv_open("WCHAR_T", name);
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    // Without a converter, each byte maps to the code point of the same number.
    table.toWide[b] = handle == kNoIconv ? static_cast<wchar_t>(b) : IconvOneCharacter(handle, &byte, 1);
    // Bytes that read as U+FFFD cannot be encoded. If two bytes give the same character, sorting
    // puts the lower byte first and the lookup finds that one.
    if (table.toWide[b] != kReplacement) table.fromWide.emplace_back(table.toWide[b], static_cast<uint8_t>(b));
  }
  if (handle != kNoIconv) iconv_close(handle);
  std::sort(table.fromWide.begin(), table.fromWide.end());
  return table;
}

const SingleByteTable* SingleByteTableFor(uint16_t codePage) {
  // All the tables are built together on the first call for any code page, under C++'s thread-safe
  // static initialisation.
  static const std::array<SingleByteTable, kSingleByteCount> tables = [] {
    std::array<SingleByteTable, kSingleByteCount> built;
    for (size_t i = 0; i < kSingleByteCount; ++i) built[i] = BuildSingleByteTable(kSingleByteNames[i].second);
    return built;
  }();
  for (size_t i = 0; i < kSingleByteCount; ++i)
    if (kSingleByteNames[i].first == codePage) return &tables[i];
  // Null for a code page that is not listed.
  return nullptr;
}

std::wstring DecodeSingleByteText(const SingleByteTable& table, std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = table.toWide[static_cast<uint8_t>(bytes[i])];
  return out;
}

std::string EncodeSingleByteText(const SingleByteTable& table, std::wstring_view text) {
  // Output is one byte per character. Characters not found keep the prefilled '?'.
  std::string out(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto found = std::lower_bound(table.fromWide.begin(), table.fromWide.end(),
                                        std::pair<wchar_t, uint8_t>(text[i], 0));
    if (found != table.fromWide.end() && found->first == text[i]) out[i] = static_cast<char>(found->second);
  }
  return out;
}

// ---- Multi-byte code pages through iconv. ----

const char* MultiByteName(uint16_t codePage) {
  switch (codePage) {
    case kCodePageShiftJis: return "CP932";
    case kCodePageGbk: return "CP936";
    case kCodePageKorean: return "CP949";
    case kCodePageGb18030: return "GB18030";
    default: return nullptr;
  }
}

// ---- 94 x 94 sets, read through their EUC forms (row and cell with the high bit set). ----

constexpr int kRowCells = 94;

struct DoubleByteTable {
  // 94 x 94 = 8836 cells, all U+FFFD until filled.
  std::vector<wchar_t> chars = std::vector<wchar_t>(kRowCells * kRowCells, kReplacement);
  std::unordered_map<wchar_t, uint16_t> codes;  // character -> row << 8 | cell
};

DoubleByteTable BuildDoubleByteTable(const char* eucName, bool jisX0212) {
  DoubleByteTable table;
  iconv_t handle = iconv_open("WCHAR_T", eucName);
  // If the set cannot be opened, every cell stays U+FFFD and codes is empty, so nothing in that
  // set can be encoded.
  if (handle == kNoIconv) return table;
  for (int row = 0; row < kRowCells; ++row) {
    for (int cell = 0; cell < kRowCells; ++cell) {
      // EUC bytes are row and cell plus 0xA1. The 0x8F prefix selects JIS X 0212 and is skipped
      // for the other sets by starting at euc + 1.
      const char euc[3] = {'\x8F', static_cast<char>(0xA1 + row), static_cast<char>(0xA1 + cell)};
      const wchar_t c = jisX0212 ? IconvOneCharacter(handle, euc, 3) : IconvOneCharacter(handle, euc + 1, 2);
      table.chars[row * kRowCells + cell] = c;
      // Row 0 cell 0 is stored as 0x2121, which is the 7-bit form. emplace keeps the first code
      // when a character appears twice.
      if (c != kReplacement) table.codes.emplace(c, static_cast<uint16_t>((0x21 + row) << 8 | (0x21 + cell)));
    }
  }
  iconv_close(handle);
  return table;
}

const DoubleByteTable& DoubleByteTableFor(DoubleByteSet set) {
  switch (set) {
    case DoubleByteSet::JisX0208: {
      static const DoubleByteTable table = BuildDoubleByteTable("EUC-JP", false);
      return table;
    }
    case DoubleByteSet::JisX0212: {
      static const DoubleByteTable table = BuildDoubleByteTable("EUC-JP", true);
      return table;
    }
    case DoubleByteSet::KsX1001: {
      static const DoubleByteTable table = BuildDoubleByteTable("EUC-KR", false);
      return table;
    }
    case DoubleByteSet::Gb2312:
    // Any other value reads as GB2312.
    default: {
      static const DoubleByteTable table = BuildDoubleByteTable("GB2312", false);
      return table;
    }
  }
}

// ---- Code page 50222: ISO-2022-JP with half-width katakana (ESC ( I, or SO ... SI). ----

enum class JpMode : uint8_t { Ascii, Katakana, JisX0208, JisX0212 };

// The length of the escape sequence at `at`, with the mode it selects; 0 when not one of ours.
size_t MatchJpEscape(std::string_view bytes, size_t at, JpMode& mode) {
  struct Escape {
    std::string_view sequence;
    JpMode mode;
  };
  // JIS X 0201 Roman (ESC ( J) reads as ASCII, as code page 932 reads those bytes: its yen
  // sign and overline sit where backslash and tilde are.
  static constexpr Escape kEscapes[] = {
      {"\x1b(B", JpMode::Ascii},     {"\x1b(J", JpMode::Ascii},     {"\x1b(I", JpMode::Katakana},
      {"\x1b$@", JpMode::JisX0208},  {"\x1b$B", JpMode::JisX0208},  {"\x1b$(B", JpMode::JisX0208},
      {"\x1b$(@", JpMode::JisX0208}, {"\x1b$(D", JpMode::JisX0212},
  };
  const std::string_view rest = bytes.substr(at);
  for (const auto& escape : kEscapes) {
    if (rest.substr(0, escape.sequence.size()) == escape.sequence) {
      mode = escape.mode;
      return escape.sequence.size();
    }
  }
  // The announcer is consumed without changing the mode.
  if (rest.substr(0, 3) == "\x1b&@") {  // JIS X 0208-1990 announcer: changes nothing here
    return 3;
  }
  return 0;
}

bool IsGlyphByte(uint8_t b) { return b >= 0x21 && b <= 0x7E; }

std::wstring DecodeIso2022Jp(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  JpMode mode = JpMode::Ascii;
  bool shiftedOut = false;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1B) {
      const size_t length = MatchJpEscape(bytes, i, mode);
      // For an unknown escape only the ESC byte is replaced, and the bytes after it are read in
      // the current mode.
      if (length == 0) out.push_back(kReplacement);
      i += length == 0 ? 1 : length;
    } else if (b == 0x0E || b == 0x0F) {
      // SO sets the shift and SI clears it. The shift is kept apart from the designated mode.
      shiftedOut = b == 0x0E;
      ++i;
    } else if (b >= 0x80) {  // 8-bit half-width katakana
      out.push_back(b >= 0xA1 && b <= 0xDF ? DecodeJisX0201Katakana(b) : kReplacement);
      ++i;
    } else if (!IsGlyphByte(b)) {  // controls, space and DEL in every mode
      out.push_back(b);
      ++i;
    } else if (shiftedOut || mode == JpMode::Katakana) {
      out.push_back(DecodeJisX0201Katakana(b));
      ++i;
    } else if (mode == JpMode::Ascii) {
      out.push_back(b);
      ++i;
    } else if (i + 1 < n && IsGlyphByte(static_cast<uint8_t>(bytes[i + 1]))) {
      const DoubleByteSet set = mode == JpMode::JisX0208 ? DoubleByteSet::JisX0208 : DoubleByteSet::JisX0212;
      out.push_back(DecodeDoubleByte(set, b, static_cast<uint8_t>(bytes[i + 1])));
      i += 2;
    } else {
      out.push_back(kReplacement);
      ++i;
    }
  }
  return out;
}

class Iso2022JpWriter {
 public:
  void Ascii(char c) {
    Unshift();
    Enter(JpMode::Ascii, "\x1b(B");
    out_.push_back(c);
  }
  void Katakana(wchar_t c) {
    // ASCII is designated before SO because, for this writer, SO applies only to the ASCII set.
    Enter(JpMode::Ascii, "\x1b(B");  // SO shifts the ASCII set only
    if (!shiftedOut_) out_.push_back('\x0e');
    shiftedOut_ = true;
    // U+FF61 becomes 0x21 and U+FF9F becomes 0x5F, the inverse of DecodeJisX0201Katakana.
    out_.push_back(static_cast<char>(c - 0xFF61 + 0x21));
  }
  void DoubleByte(JpMode mode, uint16_t code) {
    Unshift();
    Enter(mode, mode == JpMode::JisX0208 ? "\x1b$B" : "\x1b$(D");
    out_.push_back(static_cast<char>(code >> 8));
    out_.push_back(static_cast<char>(code & 0xFF));
  }
  std::string Finish() {
    Unshift();
    // The output always ends unshifted and in ASCII.
    Enter(JpMode::Ascii, "\x1b(B");
    return std::move(out_);
  }

 private:
  void Unshift() {
    if (shiftedOut_) out_.push_back('\x0f');
    shiftedOut_ = false;
  }
  void Enter(JpMode mode, const char* escape) {
    // An escape is written only when the mode actually changes.
    if (mode_ != mode) out_ += escape;
    mode_ = mode;
  }
  std::string out_;
  JpMode mode_ = JpMode::Ascii;
  bool shiftedOut_ = false;
};

std::string EncodeIso2022Jp(std::wstring_view text) {
  const auto& jisX0208 = DoubleByteTableFor(DoubleByteSet::JisX0208).codes;
  const auto& jisX0212 = DoubleByteTableFor(DoubleByteSet::JisX0212).codes;
  Iso2022JpWriter writer;
  for (wchar_t c : text) {
    // The c >= 0 check matters where wchar_t is signed.
    if (c >= 0 && c < 0x80) {
      writer.Ascii(static_cast<char>(c));
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      writer.Katakana(c);
    } else if (auto found = jisX0208.find(c); found != jisX0208.end()) {
      writer.DoubleByte(JpMode::JisX0208, found->second);
    } else if (auto found2 = jisX0212.find(c); found2 != jisX0212.end()) {
      writer.DoubleByte(JpMode::JisX0212, found2->second);
    } else {
      writer.Ascii('?');
    }
  }
  return writer.Finish();
}

}  // namespace

std::wstring DecodeCodePage(uint16_t codePage, std::string_view bytes) {
  if (codePage == kCodePageUtf8) return WideFromUtf8(bytes);
  if (codePage == kCodePageIso2022Jp) return DecodeIso2022Jp(bytes);
  if (const char* name = MultiByteName(codePage)) return IconvDecode(name, bytes);
  const SingleByteTable* table = SingleByteTableFor(codePage);
  // The ANSI code page is in kSingleByteNames, so this fallback table is never null.
  return DecodeSingleByteText(table ? *table : *SingleByteTableFor(kCodePageAnsi), bytes);
}

std::string EncodeCodePage(uint16_t codePage, std::wstring_view text) {
  if (codePage == kCodePageUtf8) return Utf8FromWide(text);
  if (codePage == kCodePageIso2022Jp) return EncodeIso2022Jp(text);
  if (const char* name = MultiByteName(codePage)) return IconvEncode(name, text);
  const SingleByteTable* table = SingleByteTableFor(codePage);
  return EncodeSingleByteText(table ? *table : *SingleByteTableFor(kCodePageAnsi), text);
}

wchar_t DecodeSingleByte(uint16_t codePage, uint8_t byte) {
  const SingleByteTable* table = SingleByteTableFor(codePage);
  // Unlike the text functions, an unlisted code page gives U+FFFD here rather than the ANSI table.
  return table ? table->toWide[byte] : kReplacement;
}

wchar_t DecodeDoubleByte(DoubleByteSet set, uint8_t row, uint8_t cell) {
  // Clearing the high bit lets both the EUC and the 7-bit forms index the same cell.
  row &= 0x7F;
  cell &= 0x7F;
  if (!IsGlyphByte(row) || !IsGlyphByte(cell)) return kReplacement;
  // Row 0x30, cell 0x21 gives index 15 x 94 + 0 = 1410.
  return DoubleByteTableFor(set).chars[(row - 0x21) * kRowCells + (cell - 0x21)];
}

wchar_t DecodeJisX0201Katakana(uint8_t byte) {
  byte &= 0x7F;
  // 0x21 to 0x5F map to U+FF61 to U+FF9F, and 0xA1 masks to 0x21, so 0xA1 to 0xDF map the same
  // way.
  return byte >= 0x21 && byte <= 0x5F ? static_cast<wchar_t>(0xFF61 + byte - 0x21) : kReplacement;
}
