#include "download/Zipper.h"

#include "download/TextLookup.h"
#include "platform/ByteOrder.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr int kMaximumFolderDepth = 64;
constexpr int kMaximumNameTries = 100000;
// Deflate can grow incompressible data a little; well below 4 GiB the entry is given zip64
// sizes so that neither size can overflow its 32-bit field.
constexpr off_t kZip64Threshold = 0xFF000000LL;
// Version made by: Unix (3), so readers take the external attributes as a Unix mode; 6.3 is
// the APPNOTE version that defines the UTF-8 flag.
constexpr uLong kVersionMadeBy = (3u << 8) | 63u;
constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr uLong kFileAttributes = (S_IFREG | 0644u) << 16;
constexpr uLong kFolderAttributes = ((S_IFDIR | 0755u) << 16) | 0x10u;  // 0x10: MS-DOS folder bit

zipFile Handle(void* zip) { return static_cast<zipFile>(zip); }

std::string Native(const std::wstring& path) { return Utf8FromWide(path); }

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

// The path's parts between "/" separators without empty and "." parts, joined by "/"; false
// for a ".." part, which could lead out of the archive's folder.
bool NormalisedRelativeName(const std::wstring& relative, std::wstring& name) {
  name.clear();
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find(L'/', start);
    if (end == std::wstring::npos) end = relative.size();
    const std::wstring part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") return false;
    if (!name.empty()) name += L'/';
    name += part;
  }
  return !name.empty();
}

zip_fileinfo EntryInfo(time_t modified, uLong attributes) {
  zip_fileinfo info{};
  info.dosDate = DosDateTime(modified);
  info.internal_fa = 0;
  info.external_fa = attributes;
  return info;
}

bool StartEntry(zipFile zip, const std::string& name, const zip_fileinfo& info, bool deflated, bool zip64) {
  return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, 0,
                                 -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy,
                                 kUtf8NameFlag, zip64 ? 1 : 0) == ZIP_OK;
}

bool ReadSome(int fd, unsigned char* buffer, size_t size, ssize_t& got) {
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got >= 0;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return (close(fd) == 0) && ok;
}

enum class MoveResult { Moved, NameTaken, OtherFileSystem, Failed };

// Puts "from" under the name "to" only when that name is free, so another file can never be
// overwritten: rename without replace, else a hard link, the last resort a check and rename.
MoveResult PlaceWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
  if (errno == EEXIST) return MoveResult::NameTaken;
  if (errno == EXDEV) return MoveResult::OtherFileSystem;
  if (errno != EINVAL && errno != ENOSYS) return MoveResult::Failed;
  // The file system does not know the flag.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return MoveResult::Moved;
  }
  if (errno == EEXIST) return MoveResult::NameTaken;
  if (errno != EPERM && errno != ENOTSUP) return MoveResult::Failed;
  // No hard links either (FAT): the small window between the test and the rename remains.
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return MoveResult::NameTaken;
  return rename(from.c_str(), to.c_str()) == 0 ? MoveResult::Moved : MoveResult::Failed;
}

// A copy into the target's folder under a hidden name, made durable before it is placed, so
// that a partial copy never shows under the final name.
MoveResult CopyWithoutReplacing(const std::string& from, const std::string& to) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return MoveResult::Failed;
  struct stat info {};
  const size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? to : to.substr(slash + 1);
  std::string temporary = folder + "." + base + ".XXXXXX";
  const int target = fstat(source, &info) == 0 ? mkostemp(temporary.data(), O_CLOEXEC) : -1;
  if (target < 0) {
    close(source);
    return MoveResult::Failed;
  }
  std::vector<unsigned char> buffer(kReadChunk);
  bool ok = fchmod(target, info.st_mode & 0777) == 0;
  for (ssize_t got = 1; ok && got > 0;) {
    ok = ReadSome(source, buffer.data(), buffer.size(), got) && WriteAll(target, buffer.data(), static_cast<size_t>(got));
  }
  ok = ok && fsync(target) == 0;
  ok = (close(target) == 0) && ok;
  close(source);
  const MoveResult result = ok ? PlaceWithoutReplacing(temporary, to) : MoveResult::Failed;
  if (result != MoveResult::Moved) unlink(temporary.c_str());
  else unlink(from.c_str());
  return result;
}

MoveResult MoveWithoutReplacing(const std::string& from, const std::string& to) {
  const MoveResult result = PlaceWithoutReplacing(from, to);
  return result == MoveResult::OtherFileSystem ? CopyWithoutReplacing(from, to) : result;
}

bool IsCaptionForbidden(wchar_t c) {
  static const std::wstring forbidden = L"^\\/:<>*?|\" ";
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || forbidden.find(c) != std::wstring::npos;
}

// The name before ".zip" for the attempt number n (0 first).
std::wstring CandidateName(const std::wstring& cleanedCaption, int n) {
  if (cleanedCaption.empty()) return FormatCW("Zip%04d", n + 1);
  if (n == 0) return cleanedCaption;
  return cleanedCaption + FormatCW("-%02d", n);
}

bool BuildArchive(const std::wstring& archive, const std::vector<ExportedSeriesFolder>& folders) {
  CZipper zipper;
  bool ok = zipper.Open(archive);
  for (const auto& folder : folders) {
    if (!ok) break;
    ok = zipper.AddFolder(folder.m_Path);
  }
  return zipper.Close() && ok;
}

bool ReadAt(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAt(int fd, const uint8_t* bytes, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Where the central directory lies, from the end records (APPNOTE 4.3.14 to 4.3.16). The
// archives written here have no comment, so the end record is the last 22 bytes.
bool FindCentralDirectory(int fd, uint64_t fileSize, uint64_t& offset, uint64_t& size) {
  constexpr uint64_t kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56;
  uint8_t end[kEndSize];
  if (fileSize < kEndSize || !ReadAt(fd, end, kEndSize, fileSize - kEndSize) || LoadLE32(end) != 0x06054b50u)
    return false;
  offset = LoadLE32(end + 16);
  size = LoadLE32(end + 12);
  if (offset != 0xFFFFFFFFu && size != 0xFFFFFFFFu && LoadLE16(end + 10) != 0xFFFFu) return true;
  uint8_t locator[kLocatorSize], zip64End[kZip64EndSize];
  if (fileSize < kEndSize + kLocatorSize ||
      !ReadAt(fd, locator, kLocatorSize, fileSize - kEndSize - kLocatorSize) || LoadLE32(locator) != 0x07064b50u)
    return false;
  const uint64_t zip64EndOffset = LoadLE64(locator + 8);
  if (fileSize < kZip64EndSize || zip64EndOffset > fileSize - kZip64EndSize ||
      !ReadAt(fd, zip64End, kZip64EndSize, zip64EndOffset) || LoadLE32(zip64End) != 0x06064b50u)
    return false;
  size = LoadLE64(zip64End + 40);
  offset = LoadLE64(zip64End + 48);
  return true;
}

}  // namespace

bool RestoreUnixVersionMadeBy(const std::wstring& archive) {
  constexpr uint64_t kMaximumDirectory = 1ull << 30;
  constexpr size_t kHeaderSize = 46;
  const int fd = open(Native(archive).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  uint64_t offset = 0, size = 0;
  bool ok = fstat(fd, &info) == 0 && FindCentralDirectory(fd, static_cast<uint64_t>(info.st_size), offset, size) &&
            size <= kMaximumDirectory && offset <= static_cast<uint64_t>(info.st_size) &&
            size <= static_cast<uint64_t>(info.st_size) - offset;
  std::vector<uint8_t> directory(ok ? static_cast<size_t>(size) : 0);
  ok = ok && ReadAt(fd, directory.data(), directory.size(), offset);
  bool changed = false;
  for (size_t at = 0; ok && at < directory.size();) {
    if (directory.size() - at < kHeaderSize || LoadLE32(&directory[at]) != 0x02014b50u) {
      ok = false;
      break;
    }
    uint8_t* header = &directory[at];
    const size_t length = kHeaderSize + LoadLE16(header + 28) + LoadLE16(header + 30) + LoadLE16(header + 32);
    if (length > directory.size() - at) {
      ok = false;
      break;
    }
    if (LoadLE16(header + 4) == 45 && (LoadLE32(header + 38) >> 16) != 0) {
      StoreLE16(header + 4, static_cast<uint16_t>(kVersionMadeBy));
      changed = true;
    }
    at += length;
  }
  ok = ok && (!changed || WriteAt(fd, directory.data(), directory.size(), offset));
  return (close(fd) == 0) && ok;
}

uint32_t DosDateTime(time_t moment) {
  tm local{};
  if (!localtime_r(&moment, &local) || local.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00
  if (local.tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  const uint32_t date = (static_cast<uint32_t>(local.tm_year - 80) << 9) | (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
  return (date << 16) | time;
}

CZipper::CZipper() : m_Zip(nullptr) {}

CZipper::~CZipper() { Close(); }

bool CZipper::Open(const std::wstring& path, int append) {
  Close();
  if (path.empty()) return false;
  std::wstring full = path;
  if (full[0] != L'/') {
    const std::wstring current = GetCurrentFolder();
    if (current.empty()) return false;
    full = current + full;
  }
  m_Zip = zipOpen64(Native(full).c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  if (!m_Zip) return false;
  m_ArchivePath = full;
  m_BaseFolder = full.substr(0, full.rfind(L'/') + 1);
  if (m_Buffer.empty()) m_Buffer.resize(kReadChunk);
  return true;
}

bool CZipper::Close() {
  if (!m_Zip) return true;
  const bool ok = zipClose(Handle(m_Zip), nullptr) == ZIP_OK && RestoreUnixVersionMadeBy(m_ArchivePath);
  m_Zip = nullptr;
  m_BaseFolder.clear();
  m_ArchivePath.clear();
  return ok;
}

// The full path of an entry and its name in the archive: the part below the base folder,
// "/"-separated, a folder's name ending in one "/".
bool CZipper::EntryName(const std::wstring& path, bool folder, std::wstring& fullPath, std::string& name) const {
  std::wstring relative;
  if (!path.empty() && path[0] == L'/') {
    if (path.compare(0, m_BaseFolder.size(), m_BaseFolder) != 0) return false;
    relative = path.substr(m_BaseFolder.size());
  } else {
    relative = path;
  }
  std::wstring normalised;
  if (!NormalisedRelativeName(relative, normalised)) return false;
  fullPath = m_BaseFolder + normalised;
  name = Utf8FromWide(normalised);
  if (folder) name += '/';
  return name.size() < 0xFFFF;  // the name's length field has 16 bits
}

bool CZipper::AddFolder(const std::wstring& path) { return AddFolderAt(path, 0); }

bool CZipper::AddFolderAt(const std::wstring& path, int depth) {
  if (!m_Zip || depth > kMaximumFolderDepth) return false;
  std::wstring fullPath;
  std::string name;
  if (!EntryName(path, true, fullPath, name)) return false;
  const int fd = open(Native(fullPath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  // A folder entry holds no data, so it is stored rather than deflated.
  ok = ok && StartEntry(Handle(m_Zip), name, EntryInfo(info.st_mtime, kFolderAttributes), false, false);
  ok = ok && zipCloseFileInZip(Handle(m_Zip)) == ZIP_OK;
  std::vector<std::string> names;
  ok = ok && ListFolderEntries(fd, names);
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (!ok) break;
    if (entry.empty() || entry[0] == '.') continue;
    struct stat entryInfo {};
    if (fstatat(fd, entry.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    const std::wstring child = WithTrailingSlash(fullPath) + WideFromUtf8(entry);
    ok = S_ISDIR(entryInfo.st_mode) ? AddFolderAt(child + L"/", depth + 1) : AddFile(child);
  }
  close(fd);
  return ok;
}

bool CZipper::AddFile(const std::wstring& path) {
  if (!m_Zip || path.rfind(L"../", 0) == 0) return false;
  std::wstring fullPath;
  std::string name;
  const std::wstring relative = path.rfind(L"./", 0) == 0 ? path.substr(2) : path;
  if (!EntryName(relative, false, fullPath, name)) return false;
  // Not following a link and not waiting on a pipe: only a regular file is read.
  const int fd = open(Native(fullPath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  zipFile zip = Handle(m_Zip);
  bool ok = StartEntry(zip, name, EntryInfo(info.st_mtime, kFileAttributes), true, info.st_size >= kZip64Threshold);
  if (ok) {
    for (;;) {
      ssize_t got = 0;
      if (!ReadSome(fd, m_Buffer.data(), m_Buffer.size(), got)) ok = false;
      if (!ok || got == 0) break;
      if (zipWriteInFileInZip(zip, m_Buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
        ok = false;
        break;
      }
    }
    ok = (zipCloseFileInZip(zip) == ZIP_OK) && ok;
  }
  close(fd);
  return ok;
}

std::wstring CleanZipCaption(const std::wstring& caption) {
  std::wstring cleaned;
  for (wchar_t c : caption) cleaned.push_back(IsCaptionForbidden(c) ? L'-' : c);
  cleaned = TrimWhite(cleaned);
  std::wstring limited;
  size_t bytes = 0;
  for (wchar_t c : cleaned) {
    const size_t length = Utf8FromWide(std::wstring_view(&c, 1)).size();
    if (bytes + length > 200) break;
    limited.push_back(c);
    bytes += length;
  }
  return limited;
}

bool CreateSeriesZip(const std::wstring& exportFolder, const std::wstring& downloadsFolder,
                     const std::vector<ExportedSeriesFolder>& folders, const std::wstring& caption,
                     std::wstring& zipPath, std::wstring& message) {
  zipPath.clear();
  message.clear();
  if (folders.empty()) {
    message = TranslateText(L"Nothing to do");
    return false;
  }
  if (exportFolder.empty()) {
    message = L"The zip file could not be created";
    return false;
  }
  const std::wstring temporaryZip = WithoutTrailingSlash(exportFolder) + L".zip";
  const std::string temporary = Native(temporaryZip);
  if (!BuildArchive(temporaryZip, folders)) {
    unlink(temporary.c_str());
    message = L"The zip file could not be created";
    return false;
  }
  // The archive is made durable before it gets its final name, so a crash cannot leave a
  // partial file there.
  if (!SyncFile(temporary)) {
    unlink(temporary.c_str());
    message = L"The zip file could not be created";
    return false;
  }
  const std::wstring downloads = WithTrailingSlash(downloadsFolder);
  const std::wstring cleaned = CleanZipCaption(caption);
  for (int n = 0; n < kMaximumNameTries; ++n) {
    const std::wstring candidate = downloads + CandidateName(cleaned, n);
    const std::wstring target = candidate + L".zip";
    if (PathExists(candidate) || PathExists(target)) continue;
    const MoveResult result = MoveWithoutReplacing(temporary, Native(target));
    if (result == MoveResult::NameTaken) continue;  // taken since the test
    if (result == MoveResult::Moved) {
      zipPath = target;
      return true;
    }
    break;
  }
  unlink(temporary.c_str());
  message = L"The zip file could not be saved in the folder " + (downloads.empty() ? GetCurrentFolder() : downloads);
  return false;
}
