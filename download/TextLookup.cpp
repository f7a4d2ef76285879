/*
 * Translates a UI text by trimming it and looking it up in the map at g_LanguageIndex, returning
 * the trimmed text when there is no entry or an empty one. One mutex guards the maps;
 * BuildDefaultLanguageMaps, or the first TranslateText, creates them and adds the default pairs to
 * the first map.
 */
#include "download/TextLookup.h"

#include "platform/Text.h"

#include <mutex>

std::vector<LanguageMap> g_LanguageMaps;
int g_LanguageIndex = 0;

const std::vector<std::pair<std::wstring, std::wstring>> g_DefaultTextPairs = {
    {L"Series(p)", L"Series"},
    {L"Deleting Series(p)", L"Deleting Series"},
    {L"All series(p) were copied successfully", L"All series were copied successfully"},
    {L"Internal(f)", L"Internal"},
    {L"External(f)", L"External"},
};

const std::wstring g_AppTitle = L"Orvinel";

namespace {

// The maps are made on first use; the lock keeps that sound whichever thread asks first.
std::mutex languageMutex;

void BuildDefaultLanguageMapsLocked(LanguageMap& out) {
  // Sizes the maps to three only when none exist, so maps filled earlier keep their number.
  if (g_LanguageMaps.empty()) g_LanguageMaps.resize(3);
  for (const auto& [key, text] : g_DefaultTextPairs) g_LanguageMaps[0].emplace(key, text);  // existing keys stay
  out = g_LanguageMaps[0];
}

}  // namespace

void BuildDefaultLanguageMaps(LanguageMap& out) {
  std::lock_guard<std::mutex> lock(languageMutex);
  BuildDefaultLanguageMapsLocked(out);
}

std::wstring TranslateText(std::wstring text) {
  std::lock_guard<std::mutex> lock(languageMutex);
  if (g_LanguageMaps.empty()) {
    LanguageMap ignored;
    BuildDefaultLanguageMapsLocked(ignored);
  }
  std::wstring trimmed = TrimWhite(text);
  // An index outside the maps, such as -1, or 3 with three maps, returns the trimmed text
  // unchanged.
  if (g_LanguageIndex < 0 || static_cast<size_t>(g_LanguageIndex) >= g_LanguageMaps.size()) return trimmed;
  const LanguageMap& map = g_LanguageMaps[static_cast<size_t>(g_LanguageIndex)];
  const auto found = map.find(trimmed);
  if (found != map.end() && !found->second.empty()) return found->second;
  return trimmed;
}
