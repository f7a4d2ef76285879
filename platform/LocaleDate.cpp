/*
 * Turns a strftime date format into a d/M/y pattern, copying literal text and replacing each known
 * % conversion, and reads the user's D_FMT through a locale object made for each call, so the
 * process locale is left as it is.
 */
#include "platform/LocaleDate.h"

#include <algorithm>
#include <langinfo.h>
#include <locale.h>

#include "platform/Text.h"

namespace {

// %g and %G, the week-based years, map like %y and %Y.
const wchar_t* PatternOfConversion(char conversion) {
  switch (conversion) {
    case 'd': return L"dd";
    case 'e': return L"d";
    case 'm': return L"MM";
    case 'y': case 'g': return L"yy";
    case 'Y': case 'G': return L"yyyy";
    case 'b': case 'h': return L"MMM";
    case 'B': return L"MMMM";
    case 'a': return L"ddd";
    case 'A': return L"dddd";
    case 'D': return L"MM/dd/yy";
    case 'F': return L"yyyy-MM-dd";
    case 'n': return L"\n";
    case 't': return L"\t";
    case '%': return L"%";
    default: return nullptr;
  }
}

}  // namespace

std::wstring ShortDatePatternFromDFmt(std::string_view format) {
  std::wstring pattern;
  size_t literalStart = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // The literal text since the last mapped conversion is copied before each '%'.
    pattern += WideFromUtf8(format.substr(literalStart, i - literalStart));
    size_t at = i + 1;
    if (at < format.size() && (format[at] == 'E' || format[at] == 'O')) ++at;  // alternative forms
    const wchar_t* mapped = at < format.size() ? PatternOfConversion(format[at]) : nullptr;
    if (mapped) {
      pattern += mapped;
      i = at;
      literalStart = at + 1;
    } else {
      // "%j/%m" gives "%j/MM": the unknown "%j" and the "/" after it are copied later as literal
      // text, and a lone trailing '%' stays too.
      literalStart = i;  // an unknown conversion stays as written
    }
  }
  pattern += WideFromUtf8(format.substr(std::min(literalStart, format.size())));
  return pattern;
}

std::wstring UserShortDatePattern() {
  locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return {};
  const char* format = nl_langinfo_l(D_FMT, user);
  std::wstring pattern = format ? ShortDatePatternFromDFmt(format) : std::wstring();
  freelocale(user);
  return pattern;
}
