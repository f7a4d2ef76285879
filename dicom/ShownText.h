#pragma once
// Values of received objects as the windows show them. Whatever shows such a value (the
// overlay, the series caption, the thumbnails, the inspector dialogs' titles and lists) reads
// it through ShownText, which takes the longest it may show and has no default: it reads no
// more of the value than that, cuts a longer value visibly with "...", puts it on one line
// and isolates it as its own direction unit. A value of megabytes then costs a paint what a
// short one does, a cut value never passes for a whole one, and no value reorders the text
// beside it.
#include <cstddef>
#include <string>

#include "platform/Text.h"

class CDicomTag;
class CTagArray;

// The longest value a cell of the inspector dialogs' element lists shows (kLongestShownValue
// is the longest shown beside other texts).
constexpr size_t kLongestCellValue = 8191;

// The value as shown, at most `longest` characters (at least 3): `read(n)` gives the value's
// text as far as its first n characters (all of it when it is shorter) and is asked for one
// more than `longest`, which tells whether the value goes on; past `longest` characters the
// text is its first longest - 3 and "..." (ShownValueText).
template <typename Read>
std::wstring ShownText(size_t longest, const Read& read) {
  return ShownValueText(read(longest + 1), longest);
}

// A text getter of the data set with its `longest` (CTagArray::GetPatientName, ...).
using AttributeGetter = std::wstring (CTagArray::*)(size_t longest) const;
// The attribute's trimmed text as shown.
std::wstring ShownAttribute(const CTagArray& dataSet, AttributeGetter getter, size_t longest);
// A date attribute as shown, in the user's date order (FormatDicomDate).
std::wstring ShownDate(const CTagArray& dataSet, AttributeGetter getter, size_t longest);
// The Series Date, or the Study Date when the data set has no Series Date.
AttributeGetter SeriesOrStudyDate(const CTagArray& dataSet);
// The Patient's Name as shown on its own: every "^" a blank, trimmed.
std::wstring ShownPatientName(const CTagArray& dataSet, size_t longest);
// An element's display text (CDicomTag::GetValueText in the character set) as a list cell
// shows it: a "DA" value in the user's date order, a "TM" value as a clock time.
std::wstring ShownElementText(const CDicomTag& element, const std::wstring& charset, size_t longest);

// The start of a value, read as far as `asked` characters, with its white space trimmed: at
// its end only when it is the whole value (shorter than asked), since the blanks at the end of
// a cut start may stand inside the value.
std::wstring TrimmedShownStart(std::wstring start, size_t asked);
