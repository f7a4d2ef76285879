#pragma once
// Per-user settings in place of the registry key "Nerovalis LTD": an INI file
// $XDG_CONFIG_HOME/Nerovalis LTD/<application>.conf (default ~/.config/...), one INI group per
// registry section. A value that was never written reads as absent, not as 0.
#include <optional>
#include <string>
#include <vector>

// The application name that names the file ("tessavo" unless a test sets another).
void SetSettingsApplicationName(const std::wstring& name);
// The full path of the settings file.
std::wstring SettingsFilePath();

std::optional<std::wstring> ReadSettingString(const std::wstring& section, const std::wstring& name);
std::optional<int> ReadSettingInt(const std::wstring& section, const std::wstring& name);

// The application object's profile functions: the value, or the default when absent.
std::wstring GetProfileString(const std::wstring& section, const std::wstring& name,
                              const std::wstring& defaultValue = L"");
int GetProfileInt(const std::wstring& section, const std::wstring& name, int defaultValue);
// Values of several names of one section, taken from one reading of the file: each the value,
// or the default when absent.
std::vector<std::wstring> GetProfileStrings(const std::wstring& section, const std::vector<std::wstring>& names,
                                            const std::wstring& defaultValue = L"");
bool WriteProfileString(const std::wstring& section, const std::wstring& name, const std::wstring& value);
bool WriteProfileInt(const std::wstring& section, const std::wstring& name, int value);
