#include "platform/Folders.h"

#include "platform/Text.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string NativePath(const std::wstring& path) { return Utf8FromWide(path); }

std::wstring EnvironmentPath(const char* name) {
  const char* value = getenv(name);
  return value ? WideFromUtf8(value) : std::wstring();
}

std::wstring PasswordHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return std::wstring();
  return WideFromUtf8(found->pw_dir);
}

}  // namespace

std::wstring WithTrailingSlash(std::wstring path) {
  if (!path.empty() && path.back() != L'/') path.push_back(L'/');
  return path;
}

std::wstring HomeFolder() {
  std::wstring home = EnvironmentPath("HOME");
  if (home.empty()) home = PasswordHome();
  if (home.empty()) home = L"/";
  return WithTrailingSlash(home);
}

std::wstring ConfigHomeFolder() {
  // The XDG base directory rules ignore a relative value.
  const std::wstring config = EnvironmentPath("XDG_CONFIG_HOME");
  if (!config.empty() && config[0] == L'/') return WithTrailingSlash(config);
  return HomeFolder() + L".config/";
}

bool FileExists(const std::wstring& path) {
  struct stat info {};
  return !path.empty() && stat(NativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::wstring& path) {
  struct stat info {};
  return !path.empty() && stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PathExists(const std::wstring& path) {
  struct stat info {};
  return !path.empty() && lstat(NativePath(path).c_str(), &info) == 0;
}

bool CreateFolder(const std::wstring& path) {
  if (path.empty()) return false;
  if (mkdir(NativePath(path).c_str(), 0777) != 0 && errno != EEXIST) return false;
  return FolderExists(path);
}

bool CreateFolderPath(const std::wstring& path, unsigned mode) {
  if (path.empty()) return false;
  const std::string native = NativePath(path);
  // Each prefix that ends before a "/" is one level; the whole path is the last.
  for (size_t end = 1; end <= native.size(); ++end) {
    if (end < native.size() && native[end] != '/') continue;
    const std::string level = native.substr(0, end);
    if (mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  return FolderExists(path);
}
