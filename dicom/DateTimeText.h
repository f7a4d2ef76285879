#pragma once
// Display text of DICOM dates (DA) and times (TM), UTF-8 bytes of wide text, and the current
// directory as a folder path. Text that does not parse comes back unchanged.
#include <string>
#include <string_view>

// The date in the user's short-date order (read from the locale on every call), "/" between
// the fields: "01/15/2023" for month first, "15/01/2023" for day first, "2023/01/15" or
// "2023/15/01" for year first by the pattern's last letter.
std::wstring FormatDicomDate(std::wstring_view text);
// The same with a given short-date pattern in d/M/y letters ("M/d/yyyy", "dd.MM.yyyy").
std::wstring FormatDicomDate(std::wstring_view text, std::wstring_view shortDatePattern);

// The date as year/month/day ("2023/01/15"), whatever the locale.
std::wstring FormatDicomDateYMD(std::wstring_view text);

// The time as "14:30:05", or "14:30" when the text holds hours and minutes only.
std::wstring FormatDicomTime(std::wstring_view text);

std::string WideToUtf8(std::wstring_view text);

// The process's current directory ending in "/"; empty when it cannot be read.
std::wstring GetCurrentDirectoryWithSlash();
