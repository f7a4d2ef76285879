/*
 * Tests the text helpers: trimming, ASCII-only case comparison, UTF-8 conversion with U+FFFD
 * replacement, cutting to a UTF-8 byte length, saturating integer prefixes, and number parsing and
 * formatting that ignore the locale. The last two tests fix the bidirectional handling of shown
 * values. IsolateDirection wraps each paragraph in its own FSI...PDI. ShownValueText puts each
 * line in an isolate on a single line and cuts at a character limit, with the dots placed outside
 * the isolate.
 */
#include "platform/Text.h"

#include <clocale>
#include <gtest/gtest.h>

TEST(Text, TrimAndCase) {
  // Spaces, tabs and CR LF go from both ends, and the inner space stays.
  EXPECT_EQ(TrimWhite(L" \t ab c\r\n"), L"ab c");
  EXPECT_EQ(TrimWhite(std::string("  x ")), "x");
  EXPECT_TRUE(EqualsNoCaseAscii(L"1.2.840.10008.1.2.4.70", L"1.2.840.10008.1.2.4.70"));
  EXPECT_TRUE(EqualsNoCaseAscii(L"Yes", L"yES"));
  EXPECT_FALSE(EqualsNoCaseAscii(L"\u00e9", L"\u00c9"));  // ASCII-only rules
}

TEST(Text, Utf8RoundTripAndReplacement) {
  const std::wstring text = L"Yamada^\u5c71\u7530 \U0001F600";
  EXPECT_EQ(WideFromUtf8(Utf8FromWide(text)), text);
  // The invalid byte becomes one U+FFFD, and decoding resumes with b.
  EXPECT_EQ(WideFromUtf8("a\xff" "b"), L"a\ufffd" "b");
  EXPECT_EQ(WideFromUtf8("\xe5\xb1"), L"\ufffd");  // truncated sequence
  // The emoji needs a surrogate pair, so the count is 1 + 2 = 3 UTF-16 units.
  EXPECT_EQ(Utf16Length(L"a\U0001F600"), 3u);
}

TEST(Text, CutToUtf8LengthKeepsWholeCharacters) {
  const std::wstring text = L"a\u00E9\u5c71\U0001F600";  // 1, 2, 3 and 4 bytes
  const struct Case { size_t maximum; std::wstring kept; } cases[] = {
      {0, L""}, {2, L"a"}, {3, L"a\u00E9"}, {5, L"a\u00E9"}, {9, L"a\u00E9\u5c71"}, {10, text}, {99, text}};
  // The byte totals are 1, 3, 6 and 10. A maximum of 5 keeps a and é (3), since 山 would make 6. A
  // maximum of 9 keeps three characters, since the emoji needs 10.
  for (const Case& c : cases) EXPECT_EQ(CutToUtf8Length(text, c.maximum), c.kept) << c.maximum;
}

TEST(Text, IntegerPrefixSaturates) {
  struct Case { const char* text; int32_t value; };
  // 99999999999 saturates to INT32_MAX. Parsing stops at the first non-digit, so "12 7" gives 12
  // and "abc" gives 0.
  const Case cases[] = {{"  42", 42}, {"-7x", -7}, {"+5", 5}, {"abc", 0}, {"", 0},
                        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"12 7", 12}};
  for (const auto& c : cases) EXPECT_EQ(ParseIntPrefix(std::string_view(c.text)), c.value) << c.text;
  EXPECT_EQ(ParseIntPrefix(std::wstring_view(L" 13")), 13);
}

TEST(Text, NumbersIgnoreTheLocale) {
  // Where this locale is installed it uses a comma as the decimal separator, and the results below
  // must not change either way.
  const char* german = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // Parsing stops at the backslash, giving 0.25.
  EXPECT_DOUBLE_EQ(ParseDoublePrefix(std::string_view(" 0.25\\0.5")), 0.25);
  EXPECT_DOUBLE_EQ(ParseDoublePrefix(std::wstring_view(L"1e3")), 1000.0);
  EXPECT_DOUBLE_EQ(ParseDoublePrefix(std::string_view("x")), 0.0);
  EXPECT_EQ(FormatC("%.2f", 1.25), "1.25");
  EXPECT_EQ(FormatCW("%04X, %04X", 0x10, 0x20), L"0010, 0020");
  // Resets to "C" only when the switch took effect.
  if (german) setlocale(LC_NUMERIC, "C");
}

TEST(Text, TrimWhiteInPlace) {
  // Each case must match the copying TrimWhite, including empty and all-space text.
  for (const std::wstring text : {L" \t ab c\r\n", L"", L"  ", L"x"}) {
    std::wstring trimmed = text;
    TrimWhiteInPlace(trimmed);
    EXPECT_EQ(trimmed, TrimWhite(text));
  }
}

// FSI = U+2068, PDI = U+2069; the value's own controls stay where they are.
TEST(Text, IsolateDirectionContainsEveryControl) {
  struct Case {
    const char* what;
    std::wstring text;
    std::wstring isolated;
  };
  // The value's own open isolate gets its PDI before the outer one closes. A PDI the value did not
  // open is dropped, because it would close the outer isolate early.
  const Case cases[] = {
      {"no control: isolated too", L"DOE^JOHN \u05D0\u05D1", L"\u2068DOE^JOHN \u05D0\u05D1\u2069"},
      {"right to left: isolated", L"\u05D1\u05D3\u05D9\u05E7\u05EA", L"\u2068\u05D1\u05D3\u05D9\u05E7\u05EA\u2069"},
      {"empty: empty", L"", L""},
      {"an override", L"DOE\u202E", L"\u2068DOE\u202E\u2069"},
      {"a mark", L"\u200FDOE", L"\u2068\u200FDOE\u2069"},
      {"its own isolate, closed", L"A\u2067B\u2069C", L"\u2068A\u2067B\u2069C\u2069"},
      {"its own isolate, left open", L"A\u2066B", L"\u2068A\u2066B\u2069\u2069"},
      {"a pop it did not open is dropped", L"A\u2069\u202EB", L"\u2068A\u202EB\u2069"},
      {"started again after each paragraph break", L"A\u2067\r\nB\u202E\u2029C",
       L"\u2068A\u2067\u2069\u2069\r\n\u2068B\u202E\u2069\u2029\u2068C\u2069"},
      {"a break at either end", L"\n\u202E\n", L"\n\u2068\u202E\u2069\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsolateDirection(c.text), c.isolated) << c.what;
}

TEST(Text, ShownValueTextIsCutAtItsLongest) {
  struct Case {
    const char* what;
    std::wstring value;
    std::wstring shown;
  };
  const std::wstring longest(kLongestShownValue, L'N');
  // The kept part is 191 characters, three short of the limit, leaving room for the three dots
  // (191 + 3 = 194). An override at the front counts toward the 191, so one N fewer remains.
  const std::wstring kept = longest.substr(0, kLongestShownValue - 3);
  const Case cases[] = {
      {"the longest shown whole", longest, L"\u2068" + longest + L"\u2069"},
      {"one more cut", longest + L"X", L"\u2068" + kept + L"\u2069..."},
      {"a megabyte cut", std::wstring(1 << 20, L'N'), L"\u2068" + kept + L"\u2069..."},
      {"the kept part isolated, the dots outside", L"\u202E" + longest,
       L"\u2068\u202E" + longest.substr(0, kLongestShownValue - 4) + L"\u2069..."},
      // Each line its own unit, on one line: a break of any kind a blank, CR LF one.
      {"lines on one line", L"Sample Text\rA\nB\r\nC\u2028D\u2029E\vF\fG\u0085H",
       L"\u2068Sample Text\u2069 \u2068A\u2069 \u2068B\u2069 \u2068C D\u2069 \u2068E F G\u2069 \u2068H\u2069"},
      {"an override ends with its line", L"A\u202E\nB", L"\u2068A\u202E\u2069 \u2068B\u2069"},
      {"empty", L"", L""},
  };
  // CR, LF, CRLF as one, PS and NEL each start a new isolate, with a blank between isolates. LS,
  // VT and FF become a blank inside the same isolate.
  for (const Case& c : cases) EXPECT_EQ(ShownValueText(c.value, kLongestShownValue), c.shown) << c.what;
  EXPECT_EQ(kLongestShownValue, 194u);  // three component groups of 64 characters and two "="
  EXPECT_EQ(ShownLength(ShownValueText(L"A\U0001F600\u202E")), 4u);  // the isolates not counted
}
