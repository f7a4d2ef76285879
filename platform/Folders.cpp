#include "platform/Folders.h"

#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <string>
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

// The value of one "XDG_xxx_DIR=" line of user-dirs.dirs: "$HOME/..." or "/..." in double
// quotes, a backslash escaping the next character; empty when it has neither form.
std::wstring UserDirValue(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::wstring();
  std::string value;
  size_t i = 1;
  for (; i < quoted.size() && quoted[i] != '"'; ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    value.push_back(quoted[i]);
  }
  if (i >= quoted.size()) return std::wstring();  // no closing quote
  if (value == "$HOME") return HomeFolder();
  if (value.rfind("$HOME/", 0) == 0) return HomeFolder() + WideFromUtf8(value.substr(6));
  if (!value.empty() && value[0] == '/') return WideFromUtf8(value);
  return std::wstring();
}

// The folder of user-dirs.dirs under the key ("XDG_DOWNLOAD_DIR="); empty when not named.
std::wstring XdgUserFolder(const std::string& key) {
  std::ifstream in(Utf8FromWide(ConfigHomeFolder() + L"user-dirs.dirs"));
  std::wstring folder;
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = TrimWhite(line);
    if (trimmed.rfind(key, 0) != 0) continue;
    folder = UserDirValue(TrimWhite(std::string_view(trimmed).substr(key.size())));  // the last one counts
  }
  return folder;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Gives the owner full rights on a folder so that its entries can be removed; a folder that
// is read-only (the Windows attribute's counterpart) goes too.
void MakeFolderWritable(int fd) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
}

// Opens the folder "name" of the folder dirFd without following a link; a folder without
// read or search right for its owner is given them first.
int OpenFolderNoFollow(int dirFd, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dirFd, name, flags);
  if (fd < 0 && errno == EACCES) {
    struct stat info {};
    if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      fchmodat(dirFd, name, (info.st_mode & 07777) | S_IRWXU, 0);
      fd = openat(dirFd, name, flags);
    }
  }
  if (fd >= 0) MakeFolderWritable(fd);
  return fd;
}

// Everything is reached through folder descriptors, so a link swapped in on the way can
// never lead the delete out of the tree, and the current directory is never touched.
void DeleteFolderContents(int fd, int depth) {
  constexpr int kMaximumDepth = 256;
  std::vector<std::string> names;
  ListFolderEntries(fd, names);  // what could be listed goes
  for (const std::string& name : names) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth >= kMaximumDepth) continue;
      const int child = OpenFolderNoFollow(fd, name.c_str());
      if (child < 0) continue;
      DeleteFolderContents(child, depth + 1);
      close(child);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(fd, name.c_str(), 0);  // a link goes itself, whatever it points to
    }
  }
}

// "tessavo-<process id>-": the start of the names of this process's temporary entries.
std::string OwnPrefix() { return "tessavo-" + std::to_string(getpid()) + "-"; }

// The process id in a name "<lead>tessavo-<id>-XXXXXX<tail>", or 0 when it has not that form.
pid_t ProcessIdOfName(const std::string& name, const std::string& lead, const std::string& tail) {
  const std::string prefix = lead + "tessavo-";
  if (name.size() < prefix.size() + tail.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return 0;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - tail.size());
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9 || middle.size() - dash - 1 != 6) return 0;
  pid_t id = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (middle[i] < '0' || middle[i] > '9') return 0;
    id = id * 10 + (middle[i] - '0');
  }
  return id;
}

// No process of that id exists (one that exists but belongs to another user counts as alive).
bool ProcessEnded(pid_t id) { return kill(id, 0) != 0 && errno == ESRCH; }

// Removes the entries of the folder whose names carry the id of an ended process and that
// belong to this user: folders (not links to them) or regular files.
void RemoveEndedRunsEntries(const std::string& folder, const std::string& lead, const std::string& tail,
                            bool folders) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<std::string> names;
  ListFolderEntries(fd, names);
  for (const std::string& name : names) {
    const pid_t id = ProcessIdOfName(name, lead, tail);
    struct stat info {};
    if (id <= 0 || id == getpid() || fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_uid != getuid() || !ProcessEnded(id))
      continue;
    if (folders && S_ISDIR(info.st_mode)) DeleteFolderRecursive(WideFromUtf8(folder + name));
    if (!folders && S_ISREG(info.st_mode)) unlinkat(fd, name.c_str(), 0);
  }
  close(fd);
}

}  // namespace

bool ListFolderEntries(int folderFd, std::vector<std::string>& names) {
  names.clear();
  const int copy = dup(folderFd);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool complete = errno == 0;
  closedir(dir);
  return complete;
}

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

namespace {

// The named user folder, else HomeFolder() + fallback when that exists, else HomeFolder().
std::wstring UserFolder(const std::string& key, const std::wstring& fallback) {
  const std::wstring xdg = XdgUserFolder(key);
  if (FolderExists(xdg)) return WithTrailingSlash(xdg);
  const std::wstring folder = HomeFolder() + fallback;
  if (FolderExists(folder)) return folder;
  return HomeFolder();
}

}  // namespace

std::wstring DownloadsFolder() { return UserFolder("XDG_DOWNLOAD_DIR=", L"Downloads/"); }

std::wstring DesktopFolder() { return UserFolder("XDG_DESKTOP_DIR=", L"Desktop/"); }

std::wstring TemporaryFilesFolder() {
  const std::wstring root = EnvironmentPath("TMPDIR");
  if (root.empty() || root[0] != L'/') return L"/tmp/";
  return WithTrailingSlash(root);
}

std::wstring MakePrivateTempFolder() {
  std::string pattern = NativePath(TemporaryFilesFolder()) + OwnPrefix() + "XXXXXX";
  if (!mkdtemp(pattern.data())) return std::wstring();
  return WithTrailingSlash(WideFromUtf8(pattern));
}

std::wstring MakeHiddenTemporaryFile(const std::wstring& folder) {
  constexpr int kSuffixLength = 5;  // ".part"
  std::string pattern = NativePath(WithTrailingSlash(folder)) + "." + OwnPrefix() + "XXXXXX.part";
  const int fd = mkostemps(pattern.data(), kSuffixLength, O_CLOEXEC);
  if (fd < 0) return std::wstring();
  close(fd);
  return WideFromUtf8(pattern);
}

void RemoveLeftoversOfEndedRuns(const std::wstring& downloadsFolder) {
  RemoveEndedRunsEntries(NativePath(TemporaryFilesFolder()), "", "", true);
  if (!downloadsFolder.empty()) RemoveEndedRunsEntries(NativePath(WithTrailingSlash(downloadsFolder)), ".", ".part", false);
}

void DeleteFolderRecursive(const std::wstring& path) {
  const std::string native = WithoutTrailingSlashes(NativePath(path));
  if (native.empty() || native == "/") return;
  const int fd = OpenFolderNoFollow(AT_FDCWD, native.c_str());
  if (fd < 0) return;
  DeleteFolderContents(fd, 0);
  close(fd);
  rmdir(native.c_str());
}

std::wstring GetCurrentFolder() {
  char* current = getcwd(nullptr, 0);
  if (!current) return std::wstring();
  std::wstring folder = WithTrailingSlash(WideFromUtf8(current));
  free(current);
  return folder;
}

bool SetCurrentFolder(const std::wstring& path) {
  return !path.empty() && chdir(NativePath(path).c_str()) == 0;
}
