#include "dicom/DateTimeText.h"

#include <cstdlib>
#include <unistd.h>

#include "platform/LocaleDate.h"
#include "platform/Text.h"

namespace {

// Reads wide text the way swscanf does in the "C" locale, one conversion at a time; a failed
// conversion leaves its variable as it was, and the caller stops there as swscanf does.
class ScanfReader {
 public:
  explicit ScanfReader(std::wstring_view text) : text_(text) {}

  // "%<width>d": skips white space, then takes an optional sign and decimal digits, at most
  // `width` characters counting the sign.
  bool Int(int width, int& value) {
    while (pos_ < text_.size() && IsWhite(text_[pos_])) ++pos_;
    int taken = 0;
    bool negative = false;
    if (pos_ < text_.size() && taken < width && (text_[pos_] == L'+' || text_[pos_] == L'-')) {
      negative = text_[pos_++] == L'-';
      ++taken;
    }
    int digits = 0, number = 0;
    for (; pos_ < text_.size() && taken < width && text_[pos_] >= L'0' && text_[pos_] <= L'9'; ++pos_, ++taken, ++digits)
      number = number * 10 + (text_[pos_] - L'0');
    if (digits == 0) return false;
    value = negative ? -number : number;
    return true;
  }

  // "%1c": any one character, white space included.
  bool Char() {
    if (pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }

 private:
  std::wstring_view text_;
  size_t pos_ = 0;
};

struct DicomDate {
  int year = -1, month = -1, day = -1;
};

// "%4d%2d%2d" for 8 characters, "%4d%1c%2d%1c%2d" for 10 (2023.01.15); no range check.
// Characters are counted in UTF-16 code units, as the wide text of the original system was.
bool ParseDicomDate(std::wstring_view text, DicomDate& date) {
  ScanfReader reader(text);
  const size_t length = Utf16Length(text);
  if (length == 8) {
    reader.Int(4, date.year) && reader.Int(2, date.month) && reader.Int(2, date.day);
  } else if (length == 10) {
    reader.Int(4, date.year) && reader.Char() && reader.Int(2, date.month) && reader.Char() &&
        reader.Int(2, date.day);
  } else {
    return false;
  }
  return date.year != -1 && date.month != -1 && date.day != -1;
}

}  // namespace

std::wstring FormatDicomDate(std::wstring_view text) { return FormatDicomDate(text, UserShortDatePattern()); }

std::wstring FormatDicomDate(std::wstring_view text, std::wstring_view shortDatePattern) {
  DicomDate date;
  if (!ParseDicomDate(text, date) || shortDatePattern.empty()) return std::wstring(text);
  const wchar_t first = ToUpperAscii(shortDatePattern.front());
  const wchar_t last = ToUpperAscii(shortDatePattern.back());
  if (first == L'M') return FormatCW("%02d/%02d/%d", date.month, date.day, date.year);
  if (first == L'D') return FormatCW("%02d/%02d/%d", date.day, date.month, date.year);
  if (first == L'Y' && last == L'M') return FormatCW("%d/%02d/%02d", date.year, date.day, date.month);
  if (first == L'Y' && last == L'D') return FormatCW("%d/%02d/%02d", date.year, date.month, date.day);
  return std::wstring(text);
}

std::wstring FormatDicomDateYMD(std::wstring_view text) {
  DicomDate date;
  if (!ParseDicomDate(text, date)) return std::wstring(text);
  return FormatCW("%d/%02d/%02d", date.year, date.month, date.day);
}

std::wstring FormatDicomTime(std::wstring_view text) {
  int hours = -1, minutes = -1, seconds = -1;
  ScanfReader reader(text);
  const size_t length = Utf16Length(text);
  if (length == 4) {
    reader.Int(2, hours) && reader.Int(2, minutes);
  } else if (length >= 6) {
    // Seven or more characters add a fraction or further digits after the seconds; they are
    // read after the three fields and never shown, so the three fields are all that counts.
    reader.Int(2, hours) && reader.Int(2, minutes) && reader.Int(2, seconds);
  } else {
    return std::wstring(text);
  }
  if (hours != -1 && minutes != -1 && seconds != -1) return FormatCW("%02d:%02d:%02d", hours, minutes, seconds);
  if (hours != -1 && minutes != -1) return FormatCW("%02d:%02d", hours, minutes);
  return std::wstring(text);
}

std::string WideToUtf8(std::wstring_view text) { return Utf8FromWide(text); }

std::wstring GetCurrentDirectoryWithSlash() {
  char* path = getcwd(nullptr, 0);
  if (!path) return {};
  std::wstring folder = WideFromUtf8(path);
  free(path);
  if (!folder.empty() && folder.back() != L'/') folder.push_back(L'/');
  return folder;
}
