/*
 * Checks that ShortDatePatternFromDFmt turns strftime-style formats into letter patterns. The
 * cases cover padded and unpadded fields, year widths, day and month names, E and O modifiers and
 * UTF-8 literal text. Unknown conversions and a lone percent sign stay as written.
 */
#include "platform/LocaleDate.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

TEST(LocaleDate, PatternFromDateFormat) {
  struct Case {
    const char* format;
    const wchar_t* pattern;
  };
  const Case cases[] = {
      {"%m/%d/%y", L"MM/dd/yy"},
      {"%d.%m.%Y", L"dd.MM.yyyy"},
      {"%F", L"yyyy-MM-dd"},
      {"%D", L"MM/dd/yy"},
      {"%e/%m/%Y", L"d/MM/yyyy"},
      {"%Y. %m. %d.", L"yyyy. MM. dd."},
      {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", L"yyyy\u5e74MM\u6708dd\u65e5"},
      {"%a %d %b %Y", L"ddd dd MMM yyyy"},
      {"%Od.%Om.%Ey", L"dd.MM.yy"},
      {"%q%d 100%%", L"%qdd 100%"},  // an unknown conversion stays as written
      {"%", L"%"},
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortDatePatternFromDFmt(c.format), c.pattern) << c.format;
}
