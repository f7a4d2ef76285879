#pragma once
// The user's short-date order, as a pattern in the d/M/y letters of Windows date patterns.
#include <string>
#include <string_view>

// The short-date format of the user's LC_TIME locale (as LC_ALL, LC_TIME and LANG name it)
// mapped by ShortDatePatternFromDFmt, read afresh on every call without changing the process
// locale; empty when the locale cannot be loaded.
std::wstring UserShortDatePattern();

// A strftime date format (nl_langinfo D_FMT) in d/M/y letters: %d -> "dd", %e -> "d",
// %m -> "MM", %y -> "yy", %Y -> "yyyy", %b -> "MMM", %B -> "MMMM", %a -> "ddd", %A -> "dddd",
// %D -> "MM/dd/yy", %F -> "yyyy-MM-dd"; other text stays as it is.
std::wstring ShortDatePatternFromDFmt(std::string_view format);
