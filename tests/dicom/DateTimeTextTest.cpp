/*
 * Checks how DICOM date and time texts become display strings. FormatDicomDate orders year, month
 * and day after a locale-style pattern such as M/d/yyyy, FormatDicomDateYMD gives year/month/day
 * without a pattern, and FormatDicomTime gives hh:mm or hh:mm:ss. Fixed tables pin single cases,
 * including texts that come back unchanged, and a random test holds the reading to swscanf's own
 * field rules. Further tests take the date order from LC_ALL on each call, and check WideToUtf8
 * and GetCurrentDirectoryWithSlash.
 */
#include "dicom/DateTimeText.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

#include "common/TestPaths.h"
#include "platform/Text.h"

namespace {

// Only the order of M, d and yyyy in the pattern counts; in every case here the output uses
// two-digit month and day joined by slashes, so dd.MM.yyyy still gives 15/01/2023.
TEST(DateTimeText, DatesByPattern) {
  struct Case {
    const wchar_t* text;
    const wchar_t* pattern;
    const wchar_t* shown;
  };
  // Only texts of eight or ten characters are read: 2023115 (seven) and 2023-1-15 (nine) come back
  // unchanged. A field that reads as -1 counts as unread, so 2023-1-1 also stays as it is. For
  // +2023011 the widths give year +202 = 202, month 30 and day 11, shown month first as 30/11/202.
  const Case cases[] = {
      {L"20230115", L"M/d/yyyy", L"01/15/2023"},
      {L"20230115", L"dd.MM.yyyy", L"15/01/2023"},
      {L"20230115", L"yyyy-MM-dd", L"2023/01/15"},
      {L"20230115", L"yyyy/dd/MM", L"2023/15/01"},
      {L"20230115", L"yyyy. MM. dd.", L"20230115"},  // year first, neither M nor d last
      {L"20230115", L"gg yyyy", L"20230115"},
      {L"20230115", L"", L"20230115"},  // no readable pattern
      {L"2023.01.15", L"M/d/yyyy", L"01/15/2023"},
      {L"2023115", L"M/d/yyyy", L"2023115"},
      {L"2023-1-15", L"M/d/yyyy", L"2023-1-15"},
      {L"2023-1-1", L"M/d/yyyy", L"2023-1-1"},  // the month reads as -1
      {L"20231399", L"M/d/yyyy", L"13/99/2023"},  // no range check
      {L"2023-2-3", L"M/d/yyyy", L"-2/-3/2023"},  // as swscanf reads it
      {L" 2023011", L"M/d/yyyy", L"01/01/2023"},  // %d skips white space...
      {L"+2023011", L"M/d/yyyy", L"30/11/202"},   // ...and counts a sign in its width
      {L"", L"M/d/yyyy", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDicomDate(c.text, c.pattern), c.shown) << c.text << " " << c.pattern;
  // The pattern-free form reads the same eight- and ten-character shapes and returns any other
  // text unchanged.
  EXPECT_EQ(FormatDicomDateYMD(L"20230115"), L"2023/01/15");
  EXPECT_EQ(FormatDicomDateYMD(L"2023.01.15"), L"2023/01/15");
  EXPECT_EQ(FormatDicomDateYMD(L"2023-1-1"), L"2023-1-1");
  EXPECT_EQ(FormatDicomDateYMD(L""), L"");
}

// 1430059 reads hours, minutes, seconds and then a trailing number that is dropped. In 1430
// followed by two blanks the seconds field finds no digits, so only hh:mm is shown. 14:30:05 fails
// at its first colon and so comes back as it was; 0930 keeps its leading zero.
TEST(DateTimeText, Times) {
  struct Case {
    const wchar_t* text;
    const wchar_t* shown;
  };
  const Case cases[] = {
      {L"1430", L"14:30"},       {L"143005", L"14:30:05"},  {L"143005.25", L"14:30:05"},
      {L"1430059", L"14:30:05"}, {L"14300", L"14300"},      {L"1430  ", L"14:30"},
      {L"14:30:05", L"14:30:05"}, {L"143", L"143"},         {L"", L""},
      {L"0930", L"09:30"},       {L"ab30", L"ab30"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDicomTime(c.text), c.shown) << c.text;
}

// The reading matches the C library's own swscanf (in the "C" locale the tests run in) on
// random texts of digits, signs, blanks and separators.
TEST(DateTimeText, ReadsLikeSwscanf) {
  // A fixed seed makes the 3000 texts the same on every run, so a failure can be repeated.
  std::mt19937 random(11);
  // Digits 0 to 5 appear twice, so they are drawn twice as often. The size minus one leaves out
  // the terminating null.
  const wchar_t alphabet[] = L"0123456789012345 +-.\t:";
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 11, which reaches every length the reader treats differently: 4, 6, 7
    // or more, 8 and 10.
    std::wstring text(random() % 12, L' ');
    for (auto& c : text) c = alphabet[random() % (std::size(alphabet) - 1)];
    // -1 marks a field that swscanf did not fill. A field whose text is -1 therefore also counts
    // as unfilled, and the whole text is expected back.
    int y = -1, m = -1, d = -1;
    if (text.size() == 8) swscanf(text.c_str(), L"%4d%2d%2d", &y, &m, &d);
    wchar_t c1, c2;
    // In ten-character dates, %1c takes any one character as the separator, a digit included.
    if (text.size() == 10) swscanf(text.c_str(), L"%4d%1c%2d%1c%2d", &y, &c1, &m, &c2, &d);
    const bool date = y != -1 && m != -1 && d != -1;
    EXPECT_EQ(FormatDicomDateYMD(text), date ? FormatCW("%d/%02d/%02d", y, m, d) : text) << Utf8FromWide(text);

    int h = -1, mi = -1, s = -1;
    if (text.size() == 4) swscanf(text.c_str(), L"%2d%2d", &h, &mi);
    if (text.size() == 6) swscanf(text.c_str(), L"%2d%2d%2d", &h, &mi, &s);
    int more = 0;
    wchar_t dot;
    // From seven characters on, the part after the seconds is read and thrown away: a fraction
    // after a dot at index 6, or digits that follow straight on.
    if (text.size() >= 7 && text.find(L'.') == 6) swscanf(text.c_str(), L"%2d%2d%2d%c%d", &h, &mi, &s, &dot, &more);
    else if (text.size() >= 7) swscanf(text.c_str(), L"%2d%2d%2d%d", &h, &mi, &s, &more);
    // Three fields give hh:mm:ss, two give hh:mm, and fewer leave the text as it is.
    const std::wstring time = h != -1 && mi != -1 && s != -1 ? FormatCW("%02d:%02d:%02d", h, mi, s)
                              : h != -1 && mi != -1          ? FormatCW("%02d:%02d", h, mi)
                                                             : text;
    EXPECT_EQ(FormatDicomTime(text), time) << Utf8FromWide(text);
  }
}

// The order comes from the user's locale on every call; the process locale stays as it is.
TEST(DateTimeText, DateOrderFromTheLocale) {
  // LC_ALL is restored at the end, so later tests see the environment they started with.
  const char* saved = getenv("LC_ALL");
  const std::string savedValue = saved ? saved : "";
  // The LC_TIME setting is kept so the test can show that formatting left the process locale
  // alone.
  const std::string processLocale = setlocale(LC_TIME, nullptr);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(FormatDicomDate(L"20230115"), L"01/15/2023");  // %m/%d/%y
  // A locale that cannot be loaded gives no date order, so the text comes back unchanged.
  setenv("LC_ALL", "xx_XX.NoSuchLocale", 1);
  EXPECT_EQ(FormatDicomDate(L"20230115"), L"20230115");
  EXPECT_EQ(setlocale(LC_TIME, nullptr), processLocale);
  if (saved) setenv("LC_ALL", savedValue.c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST(DateTimeText, Utf8AndCurrentDirectory) {
  // The expected bytes hold UTF-8 sequences of two, three and four bytes; the last is for a code
  // point beyond U+FFFF.
  EXPECT_EQ(WideToUtf8(L"J\u00e9r\u00f4me\u5c71\U0001F600"), "J\xc3\xa9r\xc3\xb4me\xe5\xb1\xb1\xf0\x9f\x98\x80");
  EXPECT_EQ(WideToUtf8(L""), "");

  char saved[PATH_MAX];
  // The working directory is saved so that it can be restored at the end.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  // At the root the trailing slash is not doubled.
  EXPECT_EQ(GetCurrentDirectoryWithSlash(), L"/");
  // realpath resolves links and relative parts, so the expected text is the same as the directory
  // the process will report.
  char* real = realpath(BinaryDir().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  ASSERT_EQ(chdir(real), 0);
  EXPECT_EQ(GetCurrentDirectoryWithSlash(), WideFromUtf8(std::string(real) + "/"));
  // realpath with a null buffer returns memory from malloc, which the caller must free.
  free(real);
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
