/*
 * Builds the text the windows show for data-set attributes, patient names and single elements by
 * handing ShownText a reader lambda that returns at most n characters of the value. Dates and
 * times pass through the date and time formatters on the way.
 */
#include "dicom/ShownText.h"

#include <algorithm>

#include "dicom/DateTimeText.h"
#include "dicom/TagArray.h"

std::wstring ShownAttribute(const CTagArray& dataSet, AttributeGetter getter, size_t longest) {
  return ShownText(longest, [&](size_t n) { return (dataSet.*getter)(n); });
}

std::wstring ShownDate(const CTagArray& dataSet, AttributeGetter getter, size_t longest) {
  return ShownText(longest, [&](size_t n) { return FormatDicomDate((dataSet.*getter)(n)); });
}

AttributeGetter SeriesOrStudyDate(const CTagArray& dataSet) {
  // GetSeriesDate returns trimmed text, so asking for one character is enough to tell whether the
  // Series Date is absent or blank.
  return dataSet.GetSeriesDate(1).empty() ? &CTagArray::GetStudyDate : &CTagArray::GetSeriesDate;
}

std::wstring ShownPatientName(const CTagArray& dataSet, size_t longest) {
  return ShownText(longest, [&](size_t n) {
    // Carets at the front trim away as blanks: a start cut short by them would pass for the
    // whole name, so as many more characters are read as they took.
    for (size_t wanted = n;; wanted = wanted < kWholeValue / 2 ? 2 * wanted : kWholeValue) {
      std::wstring start = WithBlanksForCarets(dataSet.GetPatientName(wanted));
      const bool whole = start.size() < wanted;
      start = TrimmedShownStart(std::move(start), wanted);
      if (whole || start.size() >= n) return start;
    }
  });
}

std::wstring ShownElementText(const CDicomTag& element, const std::wstring& charset, size_t longest) {
  return ShownText(longest, [&](size_t n) {
    const std::wstring text = element.GetValueText(charset, n);
    const std::wstring& vr = element.GetEffectiveVR();
    if (vr == L"DA") return FormatDicomDate(text);
    if (vr == L"TM") return FormatDicomTime(text);
    return text;
  });
}

std::wstring TrimmedShownStart(std::wstring start, size_t asked) {
  const bool whole = start.size() < asked;
  const auto notWhite = [](wchar_t c) { return !IsWhite(c); };
  start.erase(start.begin(), std::find_if(start.begin(), start.end(), notWhite));
  if (whole) start.erase(std::find_if(start.rbegin(), start.rend(), notWhite).base(), start.end());
  return start;
}
