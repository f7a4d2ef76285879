/*
 * Keeps the program's settings in one INI file per application name, read through a cache that one
 * mutex guards. Every read goes through CurrentSettings, which stats the file and parses it again
 * only when its identity, size or modification time changed. A write copies the current settings,
 * sets one value and replaces the whole file through a temporary that is renamed into place, then
 * records the written file's stat so the next read does not parse it again. Names match without
 * regard to ASCII case, and text is escaped on writing and unescaped on reading.
 */
#include "platform/Settings.h"

#include "platform/Folders.h"
#include "platform/Text.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The file is UTF-8 INI text: "[section]" lines and "name=value" lines. Section and value
// names compare without regard to ASCII case, as registry names do. Whatever INI text cannot
// hold is escaped with a backslash: "\\", "\n", "\r", "\t", and "\xHH" for other control
// characters, for a space at either end, for "=" and a leading "[", ";" or "#" in a name, and
// for "[" and "]" in a section name.

namespace {

// One "name=value" line, held unescaped; the name keeps the spelling it was first stored with.
struct SettingsValue {
  std::wstring name;
  std::wstring value;
};

// One section, its values in file order, which SerializeSettings keeps.
struct SettingsGroup {
  std::wstring name;
  std::vector<SettingsValue> values;
};

using SettingsData = std::vector<SettingsGroup>;

// What the file held when it was last read or written; it is parsed again only when the
// file's identity, size or modification time changed (another process may have written it).
struct SettingsCache {
  // The path this entry describes; after a change of application name it differs, so SameFile
  // fails.
  std::string path;
  // False when there is no regular file; SameFile then never matches, so an absent file is checked
  // again on each call and its data stays empty.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Kept to the nanosecond, so two writes of the same size within one second still differ.
  timespec modified{};
  SettingsData data;
};

// Guards applicationName, cache and cacheFilled; each public function takes it once, and the
// functions named Locked, like CurrentSettings, expect it held.
std::mutex settingsMutex;
std::wstring applicationName = L"tessavo";
SettingsCache cache;
// False before the first read and after SetSettingsApplicationName, which makes the next read look
// at the file afresh.
bool cacheFilled = false;

// CurrentSettings reads nothing from a larger file, so it counts as empty settings.
constexpr off_t kMaximumFileSize = 16 * 1024 * 1024;

// ---- escaping -------------------------------------------------------------------------------

enum class TextKind { Section, Name, Value };

// Writes only the low 8 bits, which suffices because every character NeedsHexEscape selects is
// below 0x80; for example ESC (0x1B) becomes "\x1B".
void AppendHexEscape(std::wstring& out, wchar_t c) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  out += L"\\x";
  out.push_back(digits[(c >> 4) & 0xF]);
  out.push_back(digits[c & 0xF]);
}

// Characters the letter escapes do not cover; for a value "a b ", the last space becomes "\x20" so
// that TrimWhite in ParseSettings does not drop it.
bool NeedsHexEscape(const std::wstring& text, size_t i, TextKind kind) {
  const wchar_t c = text[i];
  if (c < 0x20 || c == 0x7F) return true;
  if (c == L' ' && (i == 0 || i + 1 == text.size())) return true;
  if (kind == TextKind::Name) {
    if (c == L'=') return true;
    if (i == 0 && (c == L'[' || c == L';' || c == L'#')) return true;
  }
  if (kind == TextKind::Section && (c == L'[' || c == L']')) return true;
  return false;
}

std::wstring EscapeText(const std::wstring& text, TextKind kind) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // Backslash and the three letter escapes are tested before NeedsHexEscape because those
    // characters are control characters too.
    if (c == L'\\') out += L"\\\\";
    else if (c == L'\n') out += L"\\n";
    else if (c == L'\r') out += L"\\r";
    else if (c == L'\t') out += L"\\t";
    else if (NeedsHexEscape(text, i, kind)) AppendHexEscape(out, c);
    else out.push_back(c);
  }
  return out;
}

int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// A backslash at the very end is kept as it is, and "\x" not followed by two hex digits gives a
// plain "x": "\xZ1" reads back as "xZ1".
std::wstring UnescapeText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const wchar_t next = text[++i];
    if (next == L'n') out.push_back(L'\n');
    else if (next == L'r') out.push_back(L'\r');
    else if (next == L't') out.push_back(L'\t');
    else if (next == L'x' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
             HexDigitValue(text[i + 2]) >= 0) {
      // At most 0xFF, the range AppendHexEscape writes.
      out.push_back(static_cast<wchar_t>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(next);  // "\\" and any other escaped character stand for themselves
    }
  }
  return out;
}

// ---- parsing and writing --------------------------------------------------------------------

template <typename Data>
auto FindGroup(Data& data, const std::wstring& section) -> decltype(&data.front()) {
  // Returns the first match; ParseSettings and SetValue never add a second group whose name
  // matches without case, so it is the only one.
  for (auto& group : data)
    if (EqualsNoCaseAscii(group.name, section)) return &group;
  return nullptr;
}

template <typename Group>
auto FindValue(Group& group, const std::wstring& name) -> decltype(&group.values.front()) {
  for (auto& value : group.values)
    if (EqualsNoCaseAscii(value.name, name)) return &value;
  return nullptr;
}

std::wstring SettingsFilePathLocked() {
  // Reads applicationName, hence the caller must hold settingsMutex.
  return ConfigHomeFolder() + L"Nerovalis LTD/" + applicationName + L".conf";
}

// A new section goes to the end; an existing value is replaced where it stands, keeping its stored
// name spelling, and a new name is appended to its section.
void SetValue(SettingsData& data, const std::wstring& section, const std::wstring& name,
              const std::wstring& text) {
  SettingsGroup* group = FindGroup(data, section);
  if (!group) {
    data.push_back(SettingsGroup{section, {}});
    group = &data.back();
  }
  if (SettingsValue* value = FindValue(*group, name)) value->value = text;
  else group->values.push_back(SettingsValue{name, text});
}

// Lines before the first section header belong to the section "" ; a later duplicate of a
// name overrides the earlier one; comment lines and lines without "=" are passed over.
SettingsData ParseSettings(std::string_view bytes) {
  // Lines before any header land in section "", which SetValue creates on demand;
  // SerializeSettings writes it as "[]", which parses back to "".
  SettingsData data;
  std::wstring section;
  const std::wstring text = WideFromUtf8(bytes);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = TrimWhite(std::wstring_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
    if (line[0] == L'[' && line.back() == L']' && line.size() >= 2) {
      section = UnescapeText(std::wstring_view(line).substr(1, line.size() - 2));
      if (!FindGroup(data, section)) data.push_back(SettingsGroup{section, {}});
      continue;
    }
    // The name ends at the first "=", which is why EscapeText hex-escapes "=" in names but not in
    // values.
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) continue;
    const std::wstring name = UnescapeText(TrimWhite(std::wstring_view(line).substr(0, equals)));
    const std::wstring value = UnescapeText(TrimWhite(std::wstring_view(line).substr(equals + 1)));
    SetValue(data, section, name, value);
  }
  return data;
}

std::string SerializeSettings(const SettingsData& data) {
  std::wstring text;
  for (const auto& group : data) {
    // A blank line separates sections; none comes before the first.
    if (!text.empty()) text += L"\n";
    text += L"[" + EscapeText(group.name, TextKind::Section) + L"]\n";
    for (const auto& value : group.values)
      text += EscapeText(value.name, TextKind::Name) + L"=" + EscapeText(value.value, TextKind::Value) + L"\n";
  }
  return Utf8FromWide(text);
}

bool SameFile(const SettingsCache& known, const std::string& path, const struct stat& info) {
  return known.exists && known.path == path && known.device == info.st_dev && known.inode == info.st_ino &&
         known.size == info.st_size && known.modified.tv_sec == info.st_mtim.tv_sec &&
         known.modified.tv_nsec == info.st_mtim.tv_nsec;
}

void RememberFile(const std::string& path, const struct stat& info, SettingsData data) {
  cache.path = path;
  cache.exists = true;
  cache.device = info.st_dev;
  cache.inode = info.st_ino;
  cache.size = info.st_size;
  cache.modified = info.st_mtim;
  cache.data = std::move(data);
  cacheFilled = true;
}

void RememberNoFile(const std::string& path) {
  cache = SettingsCache{};
  cache.path = path;
  cacheFilled = true;
}

// Stops at end of file or on an error, keeping what was read, so a file that shrank meanwhile
// gives fewer bytes.
void ReadWholeFile(int fd, off_t size, std::string& out) {
  out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
}

// The settings as the file holds them now; callers hold settingsMutex.
const SettingsData& CurrentSettings() {
  // The path is worked out again on each call, so a changed application name takes effect at once.
  const std::string path = Utf8FromWide(SettingsFilePathLocked());
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    RememberNoFile(path);
    return cache.data;
  }
  if (cacheFilled && SameFile(cache, path, info)) return cache.data;
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RememberNoFile(path);
    return cache.data;
  }
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size <= kMaximumFileSize)
    ReadWholeFile(fd, opened.st_size, bytes);
  close(fd);
  // Records the stat of the opened descriptor rather than the earlier one, so if the file was
  // replaced between stat and open, the cache describes the bytes actually read.
  RememberFile(path, opened, ParseSettings(bytes));
  return cache.data;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A link (a dotfile manager's, say) stays a link: the file it points to is replaced.
std::string WriteTarget(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // When realpath fails the link's own path is returned, and the rename then puts a plain file
    // in the link's place.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      std::string target(resolved);
      free(resolved);
      return target;
    }
  }
  return path;
}

// Writes the whole file beside itself and renames it into place, so a reader never sees
// half a file and a failed write leaves the old one.
bool ReplaceSettingsFile(const SettingsData& data) {
  const std::wstring widePath = SettingsFilePathLocked();
  const std::wstring folder = widePath.substr(0, widePath.rfind(L'/') + 1);
  if (!CreateFolderPath(folder, 0700)) return false;
  const std::string path = WriteTarget(Utf8FromWide(widePath));
  // The temporary lies beside the target so that rename stays within one file system.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat old {};
  bool ok = true;
  // Copies the old file's mode bits; without an old file the temporary keeps the mode mkostemp
  // gave it.
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ok = fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, SerializeSettings(data)) && fsync(fd) == 0;
  struct stat written {};
  ok = ok && fstat(fd, &written) == 0;
  // The close runs whether or not the earlier steps succeeded, and its failure also fails the
  // write.
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // Keyed by the unresolved path, whose later stat follows a link to the file just written, so the
  // next read matches this entry.
  RememberFile(Utf8FromWide(widePath), written, data);
  return true;
}

// A whole decimal number within the int range, white space around it allowed.
std::optional<int> ParseWholeInt(const std::wstring& text) {
  // " 42 " gives 42; "+7" gives 7, since from_chars takes no leading "+"; "+-5", "4.5" and numbers
  // beyond the int range give nothing.
  const std::string ascii = TrimWhite(NarrowLatin1(text));
  if (ascii.empty()) return std::nullopt;
  const char* begin = ascii.data();
  const char* end = begin + ascii.size();
  if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  int value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  return value;
}

}  // namespace

void SetSettingsApplicationName(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  applicationName = name;
  // The file of the new name is read on the next access, even if the stat fields happen to agree.
  cacheFilled = false;
}

std::wstring SettingsFilePath() {
  std::lock_guard<std::mutex> lock(settingsMutex);
  return SettingsFilePathLocked();
}

// The value is copied out while the lock is held, since the cache may be replaced by the next
// call.
std::optional<std::wstring> ReadSettingString(const std::wstring& section, const std::wstring& name) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  const SettingsGroup* group = FindGroup(CurrentSettings(), section);
  if (!group) return std::nullopt;
  const SettingsValue* value = FindValue(*group, name);
  if (!value) return std::nullopt;
  return value->value;
}

std::optional<int> ReadSettingInt(const std::wstring& section, const std::wstring& name) {
  // A value that is present but not a whole number gives nullopt, so GetProfileInt falls back to
  // its default.
  const std::optional<std::wstring> text = ReadSettingString(section, name);
  if (!text) return std::nullopt;
  return ParseWholeInt(*text);
}

std::wstring GetProfileString(const std::wstring& section, const std::wstring& name,
                              const std::wstring& defaultValue) {
  return ReadSettingString(section, name).value_or(defaultValue);
}

int GetProfileInt(const std::wstring& section, const std::wstring& name, int defaultValue) {
  return ReadSettingInt(section, name).value_or(defaultValue);
}

std::vector<std::wstring> GetProfileStrings(const std::wstring& section, const std::vector<std::wstring>& names,
                                            const std::wstring& defaultValue) {
  // One lock and one look at the file serve all the names, so the values come from a single
  // version of the file.
  std::lock_guard<std::mutex> lock(settingsMutex);
  const SettingsGroup* group = FindGroup(CurrentSettings(), section);
  std::vector<std::wstring> values;
  values.reserve(names.size());
  for (const std::wstring& name : names) {
    const SettingsValue* value = group ? FindValue(*group, name) : nullptr;
    values.push_back(value ? value->value : defaultValue);
  }
  return values;
}

bool WriteProfileString(const std::wstring& section, const std::wstring& name, const std::wstring& value) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  // The file is read again first, so values that another process wrote since the last read are
  // kept; the cache changes only when the replacement succeeds.
  SettingsData data = CurrentSettings();
  SetValue(data, section, name, value);
  return ReplaceSettingsFile(data);
}

bool WriteProfileInt(const std::wstring& section, const std::wstring& name, int value) {
  return WriteProfileString(section, name, FormatCW("%d", value));
}
