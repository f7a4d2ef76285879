#pragma once
// UI text lookup: an English UI text to its display text in the current language map. It
// lives in the core because the export's and the zip step's messages pass through it too.
#include <map>
#include <string>
#include <utility>
#include <vector>

using LanguageMap = std::map<std::wstring, std::wstring>;

extern std::vector<LanguageMap> g_LanguageMaps;
extern int g_LanguageIndex;
extern const std::vector<std::pair<std::wstring, std::wstring>> g_DefaultTextPairs;
extern const std::wstring g_AppTitle;

std::wstring TranslateText(std::wstring text);
void BuildDefaultLanguageMaps(LanguageMap& out);
