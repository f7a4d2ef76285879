/*
 * Tests TranslateText and the process-wide maps it reads. As the code shows, TranslateText trims
 * the text and looks the result up in g_LanguageMaps at g_LanguageIndex, falling back to the
 * trimmed text when the key is missing or its text is empty. A first call on empty maps builds
 * three of them, with only map 0 filled from the built-in pairs. The tests share these globals, so
 * a test that changes them restores them before it ends.
 */
#include "download/TextLookup.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(TextLookup, TranslatesBuiltInPairsAndTrims) {
  struct Case { const wchar_t* text; const wchar_t* shown; };
  const Case cases[] = {
      {L"Series(p)", L"Series"},
      {L"  Deleting Series(p)\t", L"Deleting Series"},
      {L"All series(p) were copied successfully", L"All series were copied successfully"},
      {L"Internal(f)", L"Internal"},
      {L"External(f)", L"External"},
      {L"series(p)", L"series(p)"},  // keys are case-sensitive
      {L"  Please wait...  ", L"Please wait..."},
      {L"\r\nNothing to do\n", L"Nothing to do"},
      {L"", L""},
      {L"Series", L"Series"},
  };
  // Keys are looked up after trimming, so "  Deleting Series(p)\t" finds its pair, while
  // "series(p)" misses and comes back trimmed.
  for (const auto& c : cases) EXPECT_EQ(TranslateText(c.text), c.shown);
  EXPECT_EQ(g_LanguageMaps.size(), 3u);
  EXPECT_EQ(g_LanguageIndex, 0);
}

TEST(TextLookup, LookupNeverChangesTheMaps) {
  (void)TranslateText(L"x");
  // The call before this one builds the maps if they are empty, so this copy holds the built set
  // and not an empty one.
  const auto before = g_LanguageMaps;
  (void)TranslateText(L"Not in any map");
  (void)TranslateText(L"Series(p)");
  EXPECT_EQ(g_LanguageMaps, before);
  EXPECT_EQ(g_LanguageMaps[0].size(), g_DefaultTextPairs.size());
}

TEST(TextLookup, BuildKeepsExistingTextsAndCopiesMapZero) {
  (void)TranslateText(L"x");
  // Saved here and restored at the end, because later tests expect the built-in texts in map 0.
  const auto saved = g_LanguageMaps;
  g_LanguageMaps[0][L"Series(p)"] = L"Serie";
  g_LanguageMaps[0][L"Extra"] = L"";  // an empty text falls back to the key
  LanguageMap copy;
  BuildDefaultLanguageMaps(copy);
  EXPECT_EQ(g_LanguageMaps.size(), 3u);  // no second set of maps
  EXPECT_EQ(copy, g_LanguageMaps[0]);
  EXPECT_EQ(copy.at(L"Series(p)"), L"Serie");
  EXPECT_EQ(TranslateText(L"Series(p)"), L"Serie");
  EXPECT_EQ(TranslateText(L" Extra "), L"Extra");
  g_LanguageMaps = saved;
}

// Whichever thread comes first makes the maps; every thread sees them whole. (Made without
// the lock, the thread-sanitizer run reports the race.)
TEST(TextLookup, FirstUseFromSeveralThreadsGivesOneWholeSetOfMaps) {
  // Emptying the maps makes all four threads race on their first TranslateText, when the maps are
  // built.
  g_LanguageMaps.clear();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 50; ++k) EXPECT_EQ(TranslateText(L"Internal(f)"), L"Internal");
    });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(g_LanguageMaps.size(), 3u);
  const LanguageMap builtIn = {{L"Series(p)", L"Series"},
                               {L"Deleting Series(p)", L"Deleting Series"},
                               {L"All series(p) were copied successfully", L"All series were copied successfully"},
                               {L"Internal(f)", L"Internal"},
                               {L"External(f)", L"External"}};
  // Map 0 holds exactly the five built-in pairs, and maps 1 and 2 stay empty.
  EXPECT_EQ(g_LanguageMaps[0], builtIn);
  EXPECT_TRUE(g_LanguageMaps[1].empty());
  EXPECT_TRUE(g_LanguageMaps[2].empty());
}

}  // namespace
