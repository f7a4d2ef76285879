#pragma once
// What a reader sees of a shown text: the text without the direction isolates (U+2068 FIRST
// STRONG ISOLATE, U+2069 POP DIRECTIONAL ISOLATE) that set each received value apart. Tests of
// what a line says compare this; where the isolates stand is held by the tests of direction.
#include <algorithm>
#include <string>

inline std::wstring Unisolated(std::wstring text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](wchar_t c) { return c == 0x2068 || c == 0x2069; }),
             text.end());
  return text;
}

#if __has_include(<QString>)
#include <QString>

inline QString Unisolated(const QString& text) { return QString::fromStdWString(Unisolated(text.toStdWString())); }
#endif
