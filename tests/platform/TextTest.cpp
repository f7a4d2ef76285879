#include "platform/Text.h"

#include <clocale>
#include <gtest/gtest.h>

TEST(Text, TrimAndCase) {
  EXPECT_EQ(TrimWhite(L" \t ab c\r\n"), L"ab c");
  EXPECT_EQ(TrimWhite(std::string("  x ")), "x");
  EXPECT_TRUE(EqualsNoCaseAscii(L"1.2.840.10008.1.2.4.70", L"1.2.840.10008.1.2.4.70"));
  EXPECT_TRUE(EqualsNoCaseAscii(L"Yes", L"yES"));
  EXPECT_FALSE(EqualsNoCaseAscii(L"\u00e9", L"\u00c9"));  // ASCII-only rules
}

TEST(Text, Utf8RoundTripAndReplacement) {
  const std::wstring text = L"Yamada^\u5c71\u7530 \U0001F600";
  EXPECT_EQ(WideFromUtf8(Utf8FromWide(text)), text);
  EXPECT_EQ(WideFromUtf8("a\xff" "b"), L"a\ufffd" "b");
  EXPECT_EQ(WideFromUtf8("\xe5\xb1"), L"\ufffd");  // truncated sequence
  EXPECT_EQ(Utf16Length(L"a\U0001F600"), 3u);
}

TEST(Text, CutToUtf8LengthKeepsWholeCharacters) {
  const std::wstring text = L"a\u00E9\u5c71\U0001F600";  // 1, 2, 3 and 4 bytes
  const struct Case { size_t maximum; std::wstring kept; } cases[] = {
      {0, L""}, {2, L"a"}, {3, L"a\u00E9"}, {5, L"a\u00E9"}, {9, L"a\u00E9\u5c71"}, {10, text}, {99, text}};
  for (const Case& c : cases) EXPECT_EQ(CutToUtf8Length(text, c.maximum), c.kept) << c.maximum;
}

TEST(Text, IntegerPrefixSaturates) {
  struct Case { const char* text; int32_t value; };
  const Case cases[] = {{"  42", 42}, {"-7x", -7}, {"+5", 5}, {"abc", 0}, {"", 0},
                        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"12 7", 12}};
  for (const auto& c : cases) EXPECT_EQ(ParseIntPrefix(std::string_view(c.text)), c.value) << c.text;
  EXPECT_EQ(ParseIntPrefix(std::wstring_view(L" 13")), 13);
}

TEST(Text, NumbersIgnoreTheLocale) {
  const char* german = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_DOUBLE_EQ(ParseDoublePrefix(std::string_view(" 0.25\\0.5")), 0.25);
  EXPECT_DOUBLE_EQ(ParseDoublePrefix(std::wstring_view(L"1e3")), 1000.0);
  EXPECT_DOUBLE_EQ(ParseDoublePrefix(std::string_view("x")), 0.0);
  EXPECT_EQ(FormatC("%.2f", 1.25), "1.25");
  EXPECT_EQ(FormatCW("%04X, %04X", 0x10, 0x20), L"0010, 0020");
  if (german) setlocale(LC_NUMERIC, "C");
}
