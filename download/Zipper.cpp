#include "download/Zipper.h"

#include "download/TextLookup.h"
#include "platform/ByteOrder.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <exception>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <minizip/zip.h>
#include <mutex>
#include <sys/stat.h>
#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Files are deflated in blocks of this size on all cores, each block on its own (libdeflate
// compresses whole buffers and takes no preset dictionary): a file of several blocks loses
// only what the start of each block would gain from the 32 KiB before it.
constexpr size_t kDeflateBlock = 1024 * 1024;
// libdeflate's level 6 deflates about four times as fast as zlib's level 6 (what Info-ZIP's
// zip -6 uses) and a little smaller, on pydicom's scans as on the benchmarks' noisy series; its
// faster levels beat zip -6 only on the noisy series, and are up to 6 % larger on the scans.
constexpr int kDeflateLevel = 6;
// The empty stored block that ends a block which is not its file's last: up to a byte of its
// header bits, then LEN 0 and NLEN 0xFFFF.
constexpr size_t kContinuationSize = 5;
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

// Runs a call that tells failure by its result and why by errno, as minizip does (ZIP_ERRNO)
// and the C library; `error` is then the errno it failed with, 0 when no system call failed.
template <typename Call>
bool Succeeds(Call call, int& error) {
  errno = 0;
  const bool ok = call();
  error = ok ? 0 : errno;
  return ok;
}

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

bool StartEntry(zipFile zip, const std::string& name, const zip_fileinfo& info, bool deflated, bool zip64,
                bool raw = false) {
  return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, raw ? 1 : 0,
                                 -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy,
                                 kUtf8NameFlag, zip64 ? 1 : 0) == ZIP_OK;
}

bool ReadAt(int fd, uint8_t* buffer, size_t size, uint64_t offset);

// A regular file being added, opened when its first block is planned and closed with the
// last one.
struct OpenedFile {
  int fd = -1;
  uint64_t size = 0;
  time_t modified = 0;
  ~OpenedFile() {
    if (fd >= 0) close(fd);
  }
};

// One piece of work of the pipeline: a folder entry, or one block of a file.
struct ZipWork {
  const ZipPlanEntry* entry = nullptr;
  std::shared_ptr<OpenedFile> file;
  uint64_t offset = 0;
  size_t length = 0;
  bool first = true, last = true;
  std::vector<uint8_t> deflated;
  uLong crc = 0;
  bool ok = true;
  int error = 0;  // when deflating failed: the errno of the failed read, 0 for any other cause
};

// The compressor, the block walker and the buffers of one worker thread, kept from block to
// block: fresh memory for every block would cost a page fault per 4 KiB, which on a virtual
// machine is a good part of the time deflate takes.
struct DeflateWorkspace {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kDeflateLevel);
  z_stream walker{};  // inflates a block's stream only to find where its last deflate block lies
  bool walkerReady = false;
  std::vector<uint8_t> input, walked;
  DeflateWorkspace() { walkerReady = inflateInit2(&walker, -MAX_WBITS) == Z_OK; }
  ~DeflateWorkspace() {
    libdeflate_free_compressor(compressor);
    if (walkerReady) inflateEnd(&walker);
  }
  DeflateWorkspace(const DeflateWorkspace&) = delete;
  DeflateWorkspace& operator=(const DeflateWorkspace&) = delete;
};

// Output buffers handed back by the writing stage for the next blocks.
class BufferPool {
 public:
  std::vector<uint8_t> Take() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Free.empty()) return {};
    std::vector<uint8_t> buffer = std::move(m_Free.back());
    m_Free.pop_back();
    return buffer;
  }
  void Give(std::vector<uint8_t>&& buffer) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Free.push_back(std::move(buffer));
  }

 private:
  std::mutex m_Mutex;
  std::vector<std::vector<uint8_t>> m_Free;
};

// Turns the complete raw deflate stream of `size` bytes at `stream` into one that goes on
// after it, as zlib's sync flush leaves a stream (RFC 1951 3.2.3): the final-block bit of its
// last deflate block is cleared, and an empty stored block after that block's end-of-block code
// brings it to a byte boundary. The walker inflates the stream block by block only to find
// where its last block begins and where it ends. The buffer must have kContinuationSize bytes
// to spare; false when the stream does not inflate.
bool ContinueAfterStream(DeflateWorkspace& workspace, uint8_t* stream, size_t& size) {
  z_stream& walker = workspace.walker;
  if (!workspace.walkerReady || inflateReset(&walker) != Z_OK) return false;
  workspace.walked.resize(64 * 1024);
  walker.next_in = stream;
  walker.avail_in = static_cast<uInt>(size);
  uint64_t lastBlock = 0, end = 0;  // bit positions
  for (;;) {
    walker.next_out = workspace.walked.data();
    walker.avail_out = static_cast<uInt>(workspace.walked.size());
    // Stops at the end of each block, before the next one's header is read.
    if (inflate(&walker, Z_BLOCK) != Z_OK) return false;
    if (!(walker.data_type & 128)) continue;
    const uint64_t at = uint64_t{static_cast<size_t>(walker.next_in - stream)} * 8 - (walker.data_type & 7);
    if (walker.data_type & 64) {  // that was the last block
      end = at;
      break;
    }
    lastBlock = at;
  }
  stream[lastBlock / 8] &= static_cast<uint8_t>(~(1u << (lastBlock % 8)));
  size = static_cast<size_t>((end + 7) / 8);
  const unsigned used = static_cast<unsigned>(end % 8);
  if (used) stream[size - 1] &= static_cast<uint8_t>((1u << used) - 1);
  // The stored block's three header bits (not final, type 00) follow the end-of-block code,
  // in a byte of their own when fewer than three bits are left in this one.
  if (used == 0 || used > 5) stream[size++] = 0;
  const uint8_t lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
  memcpy(stream + size, lengths, sizeof lengths);
  size += sizeof lengths;
  return true;
}

// Raw deflate (no zlib header) of one block by libdeflate. Unless the block is its file's
// last it is made to go on, so that the blocks of a file join into one deflate stream.
bool DeflateBlock(ZipWork& work) {
  thread_local DeflateWorkspace workspace;
  if (!workspace.compressor) {
    work.error = ENOMEM;  // all that libdeflate's allocation can lack
    return false;
  }
  std::vector<uint8_t>& input = workspace.input;
  input.resize(work.length);
  if (!ReadAt(work.file->fd, input.data(), work.length, work.offset)) {
    work.error = errno;
    return false;
  }
  work.crc = libdeflate_crc32(0, input.data(), work.length);
  const size_t bound = libdeflate_deflate_compress_bound(workspace.compressor, work.length);
  work.deflated.resize(bound + kContinuationSize);
  size_t size =
      libdeflate_deflate_compress(workspace.compressor, input.data(), work.length, work.deflated.data(), bound);
  if (size == 0 || (!work.last && !ContinueAfterStream(workspace, work.deflated.data(), size))) return false;
  work.deflated.resize(size);
  return true;
}

bool SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return (close(fd) == 0) && ok;
}

enum class MoveResult { Moved, NameTaken, Failed };

// Puts "from" under the name "to" only when that name is free, so another file can never be
// overwritten: rename without replace, else a hard link, the last resort a check and rename.
// Failed leaves errno as the failed call set it.
MoveResult PlaceWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
  if (errno == EEXIST) return MoveResult::NameTaken;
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

bool IsCaptionForbidden(wchar_t c) {
  static const std::wstring forbidden = L"^\\/:<>*?|\" ";
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsInvisibleFormatCharacter(c) ||
         forbidden.find(c) != std::wstring::npos;
}

// The name before ".zip" for the attempt number n (0 first).
std::wstring CandidateName(const std::wstring& cleanedCaption, int n) {
  if (cleanedCaption.empty()) return FormatCW("Zip%04d", n + 1);
  if (n == 0) return cleanedCaption;
  return cleanedCaption + FormatCW("-%02d", n);
}

// The series folders as entries relative to the base folder; on failure `error` is the errno
// of the first failed system call (0 when none failed). An archive that failed is closed by
// the zipper's destructor.
bool BuildArchive(const std::wstring& archive, const std::wstring& baseFolder,
                  const std::vector<ExportedSeriesFolder>& folders, const std::function<bool()>& stopRequested,
                  int& error) {
  CZipper zipper;
  zipper.m_StopRequested = stopRequested;
  bool ok = zipper.Open(archive, 0, baseFolder);
  for (const auto& folder : folders) {
    if (!ok) break;
    ok = zipper.AddFolder(folder.m_Path);
  }
  ok = ok && zipper.Close();
  error = zipper.m_Error;
  return ok;
}

// False when a read fails (errno says why) or the file ends first (errno 0).
bool ReadAt(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    buffer += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
  return true;
}

// False when a write fails (errno says why).
bool WriteAt(int fd, const uint8_t* bytes, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    bytes += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
  return true;
}

constexpr uint32_t kEndSignature = 0x06054b50u, kLocatorSignature = 0x07064b50u, kZip64EndSignature = 0x06064b50u;
constexpr uint64_t kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56;

// Where the central directory lies and where the end records begin.
struct CentralDirectory {
  uint64_t offset = 0, size = 0;
  uint64_t endOffset = 0;  // of the zip64 end record when there is one, else of the end record
  bool zip64 = false;
};

// From the end records (APPNOTE 4.3.14 to 4.3.16). The archives written here have no comment,
// so the end record is the last 22 bytes. A field of all ones stands for a value in the zip64
// end record; but minizip 1.1 writes 0xFFFF as the entry count of 65,535 entries or more
// without a zip64 end record when the archive is below 4 GiB, and then the 32-bit fields hold
// the directory.
bool FindCentralDirectory(int fd, uint64_t fileSize, CentralDirectory& found) {
  uint8_t end[kEndSize];
  if (fileSize < kEndSize || !ReadAt(fd, end, kEndSize, fileSize - kEndSize) || LoadLE32(end) != kEndSignature)
    return false;
  found.offset = LoadLE32(end + 16);
  found.size = LoadLE32(end + 12);
  found.endOffset = fileSize - kEndSize;
  found.zip64 = false;
  const bool large = found.offset == 0xFFFFFFFFu || found.size == 0xFFFFFFFFu;
  if (!large && LoadLE16(end + 10) != 0xFFFFu) return true;
  uint8_t locator[kLocatorSize], zip64End[kZip64EndSize];
  if (fileSize < kEndSize + kLocatorSize ||
      !ReadAt(fd, locator, kLocatorSize, fileSize - kEndSize - kLocatorSize) || LoadLE32(locator) != kLocatorSignature)
    return !large;
  const uint64_t zip64EndOffset = LoadLE64(locator + 8);
  if (fileSize < kZip64EndSize || zip64EndOffset > fileSize - kZip64EndSize ||
      !ReadAt(fd, zip64End, kZip64EndSize, zip64EndOffset) || LoadLE32(zip64End) != kZip64EndSignature)
    return false;
  found.size = LoadLE64(zip64End + 40);
  found.offset = LoadLE64(zip64End + 48);
  found.endOffset = zip64EndOffset;
  found.zip64 = true;
  return true;
}

// Puts a zip64 end record and its locator holding the entry count between the central
// directory and the end record, whose count fields say 0xFFFF (APPNOTE 4.4.1.4): readers take
// 0xFFFF as "look in the zip64 end record".
bool AddZip64EndRecords(int fd, const CentralDirectory& directory, uint64_t entries) {
  if (directory.zip64 || directory.offset + directory.size != directory.endOffset) return false;
  uint8_t records[kZip64EndSize + kLocatorSize + kEndSize] = {};
  uint8_t* zip64End = records;
  StoreLE32(zip64End, kZip64EndSignature);
  StoreLE64(zip64End + 4, kZip64EndSize - 12);  // the size of the rest of the record
  StoreLE16(zip64End + 12, static_cast<uint16_t>(kVersionMadeBy));
  StoreLE16(zip64End + 14, 45);  // version needed: zip64 (APPNOTE 4.4.3.2)
  StoreLE64(zip64End + 24, entries);
  StoreLE64(zip64End + 32, entries);
  StoreLE64(zip64End + 40, directory.size);
  StoreLE64(zip64End + 48, directory.offset);
  uint8_t* locator = zip64End + kZip64EndSize;
  StoreLE32(locator, kLocatorSignature);
  StoreLE64(locator + 8, directory.endOffset);
  StoreLE32(locator + 16, 1);  // the number of disks
  uint8_t* end = locator + kLocatorSize;
  if (!ReadAt(fd, end, kEndSize, directory.endOffset) || LoadLE32(end) != kEndSignature) return false;
  StoreLE16(end + 8, 0xFFFF);
  StoreLE16(end + 10, 0xFFFF);
  return WriteAt(fd, records, sizeof records, directory.endOffset);
}

}  // namespace

bool RepairCentralDirectory(const std::wstring& archive) {
  constexpr uint64_t kMaximumDirectory = 1ull << 30;
  constexpr size_t kHeaderSize = 46;
  const int fd = open(Native(archive).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  CentralDirectory found;
  bool ok = fstat(fd, &info) == 0 && FindCentralDirectory(fd, static_cast<uint64_t>(info.st_size), found) &&
            found.size <= kMaximumDirectory && found.offset <= static_cast<uint64_t>(info.st_size) &&
            found.size <= static_cast<uint64_t>(info.st_size) - found.offset;
  std::vector<uint8_t> directory(ok ? static_cast<size_t>(found.size) : 0);
  ok = ok && ReadAt(fd, directory.data(), directory.size(), found.offset);
  bool changed = false;
  uint64_t entries = 0;
  for (size_t at = 0; ok && at < directory.size(); ++entries) {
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
  ok = ok && (!changed || WriteAt(fd, directory.data(), directory.size(), found.offset));
  ok = ok && (found.zip64 || entries < 0xFFFF || AddZip64EndRecords(fd, found, entries));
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

bool CZipper::Open(const std::wstring& path, int append, const std::wstring& baseFolder) {
  Close();
  m_Error = 0;
  if (path.empty()) return false;
  const auto absolute = [](const std::wstring& p) {
    if (p.empty() || p[0] == L'/') return p;
    const std::wstring current = GetCurrentFolder();
    return current.empty() ? std::wstring() : current + p;
  };
  const std::wstring full = absolute(path);
  const std::wstring base = baseFolder.empty() ? full.substr(0, full.rfind(L'/') + 1) : WithTrailingSlash(absolute(baseFolder));
  if (full.empty() || base.empty()) return false;
  const std::string native = Native(full);
  const auto create = [&] {
    m_Zip = zipOpen64(native.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    return m_Zip != nullptr;
  };
  if (!Succeeds(create, m_Error)) return false;
  m_ArchivePath = full;
  m_BaseFolder = base;
  return true;
}

bool CZipper::Close() {
  m_Error = 0;
  if (!m_Zip) return true;
  const bool ok = Succeeds([&] { return zipClose(Handle(m_Zip), nullptr) == ZIP_OK; }, m_Error) &&
                  Succeeds([&] { return RepairCentralDirectory(m_ArchivePath); }, m_Error);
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

bool CZipper::AddFolder(const std::wstring& path) {
  m_Error = 0;
  std::vector<ZipPlanEntry> plan;
  return m_Zip && Succeeds([&] { return PlanFolder(path, 0, plan); }, m_Error) && WriteEntries(plan);
}

bool CZipper::AddFile(const std::wstring& path) {
  m_Error = 0;
  if (!m_Zip || path.rfind(L"../", 0) == 0) return false;
  ZipPlanEntry entry;
  const std::wstring relative = path.rfind(L"./", 0) == 0 ? path.substr(2) : path;
  if (!EntryName(relative, false, entry.fullPath, entry.name)) return false;
  return WriteEntries({entry});
}

// The folder's entry, then what lies below it in name order; false when the folder or a
// name below it cannot be read, errno then as the failed call left it.
bool CZipper::PlanFolder(const std::wstring& path, int depth, std::vector<ZipPlanEntry>& plan) const {
  if (depth > kMaximumFolderDepth) return false;
  ZipPlanEntry folder;
  folder.folder = true;
  if (!EntryName(path, true, folder.fullPath, folder.name)) return false;
  // The archive is never added to itself.
  if (WithTrailingSlash(m_ArchivePath).rfind(WithTrailingSlash(folder.fullPath), 0) == 0) return false;
  const int fd = open(Native(folder.fullPath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::vector<std::string> names;
  bool ok = fstat(fd, &info) == 0 && ListFolderEntries(fd, names);
  folder.modified = info.st_mtime;
  const std::wstring below = WithTrailingSlash(folder.fullPath);
  plan.push_back(std::move(folder));
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (!ok) break;
    if (entry.empty() || entry[0] == '.') continue;
    struct stat entryInfo {};
    if (fstatat(fd, entry.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    const std::wstring child = below + WideFromUtf8(entry);
    if (S_ISDIR(entryInfo.st_mode)) {
      ok = PlanFolder(child + L"/", depth + 1, plan);
    } else {
      ZipPlanEntry file;
      ok = EntryName(child, false, file.fullPath, file.name);
      plan.push_back(std::move(file));
    }
  }
  close(fd);
  return ok;
}

namespace {

// The first failure of the zip pipeline and its errno (0 when no system call failed): set
// once, by whichever stage fails first, never cleared. The first and the last stage run at
// the same time, so neither may overwrite the other's failure.
class FirstFailure {
 public:
  bool Happened() const { return m_Error != kNone; }
  void Record(int error) {
    int none = kNone;
    m_Error.compare_exchange_strong(none, error);
  }
  int Error() const { return Happened() ? m_Error.load() : 0; }

 private:
  static constexpr int kNone = -1;
  std::atomic<int> m_Error{kNone};
};

// Writes one deflated block, or a folder entry, into the archive; `entryCrc` runs over the
// blocks of the file being written.
bool WriteToArchive(zipFile zip, const ZipWork& work, uLong& entryCrc) {
  const ZipPlanEntry& entry = *work.entry;
  if (entry.folder) {
    // A folder entry holds no data, so it is stored rather than deflated.
    return StartEntry(zip, entry.name, EntryInfo(entry.modified, kFolderAttributes), false, false) &&
           zipCloseFileInZip(zip) == ZIP_OK;
  }
  if (work.first) {
    entryCrc = crc32_z(0, nullptr, 0);
    if (!StartEntry(zip, entry.name, EntryInfo(work.file->modified, kFileAttributes), true,
                    work.file->size >= static_cast<uint64_t>(kZip64Threshold), true))
      return false;
  }
  entryCrc = crc32_combine64(entryCrc, work.crc, static_cast<z_off64_t>(work.length));
  const bool written = work.ok && work.deflated.size() <= UINT32_MAX &&
                       zipWriteInFileInZip(zip, work.deflated.data(), static_cast<unsigned>(work.deflated.size())) == ZIP_OK;
  const bool closed = !(work.last || !written) || zipCloseFileInZipRaw64(zip, work.file->size, entryCrc) == ZIP_OK;
  return written && closed;
}

// The same, false with the errno of the failed read or write in `error`: a block that could
// not be deflated fails with the deflating stage's.
bool WriteWork(zipFile zip, const ZipWork& work, uLong& entryCrc, int& error) {
  const bool written = Succeeds([&] { return WriteToArchive(zip, work, entryCrc); }, error);
  if (!work.ok) error = work.error;
  return written;
}

// The pipeline's first stage: the plan's folder entries whole and its files in blocks, in the
// plan's order, each file opened as its first block is cut.
class WorkPlanner {
 public:
  WorkPlanner(const std::vector<ZipPlanEntry>& plan, const std::function<bool()>& stopRequested, BufferPool& buffers,
              FirstFailure& failure)
      : m_Plan(plan), m_StopRequested(stopRequested), m_Buffers(buffers), m_Failure(failure) {}

  // The next folder entry or file block; null, with the pipeline stopped, after the last one,
  // once a stage has failed, on a stop request, or when a file cannot be opened.
  std::shared_ptr<ZipWork> Next(tbb::flow_control& control) {
    if (m_Failure.Happened() || (m_StopRequested && m_StopRequested())) return Fail(control, 0);
    if (!m_Current && m_Next == m_Plan.size()) {
      control.stop();
      return nullptr;
    }
    auto work = std::make_shared<ZipWork>();
    work->entry = &m_Plan[m_Next];
    work->deflated = m_Buffers.Take();
    if (work->entry->folder) {
      ++m_Next;
      return work;
    }
    int error = 0;
    if (!m_Current && !OpenFile(*work->entry, error)) return Fail(control, error);
    CutBlock(*work);
    return work;
  }

 private:
  std::shared_ptr<ZipWork> Fail(tbb::flow_control& control, int error) {
    m_Failure.Record(error);
    control.stop();
    return nullptr;
  }

  // Not following a link and not waiting on a pipe: only a regular file is read. False with
  // the errno of the failed call in `error`, 0 for a file that is no regular one.
  bool OpenFile(const ZipPlanEntry& entry, int& error) {
    auto file = std::make_shared<OpenedFile>();
    file->fd = open(Native(entry.fullPath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (file->fd < 0 || fstat(file->fd, &info) != 0) {
      error = errno;
      return false;
    }
    if (!S_ISREG(info.st_mode)) return false;
    file->size = static_cast<uint64_t>(info.st_size);
    file->modified = info.st_mtime;
    m_Current = std::move(file);
    m_CurrentOffset = 0;
    return true;
  }

  // The current file's next block; after its last one the plan moves on to the next entry.
  void CutBlock(ZipWork& work) {
    work.file = m_Current;
    work.offset = m_CurrentOffset;
    work.length = static_cast<size_t>(std::min<uint64_t>(kDeflateBlock, m_Current->size - m_CurrentOffset));
    work.first = m_CurrentOffset == 0;
    m_CurrentOffset += work.length;
    work.last = m_CurrentOffset == m_Current->size;
    if (work.last) {
      m_Current.reset();
      ++m_Next;
    }
  }

  const std::vector<ZipPlanEntry>& m_Plan;
  const std::function<bool()>& m_StopRequested;
  BufferPool& m_Buffers;
  FirstFailure& m_Failure;
  size_t m_Next = 0;                      // the entry whose work comes next
  std::shared_ptr<OpenedFile> m_Current;  // the file being split into blocks
  uint64_t m_CurrentOffset = 0;
};

}  // namespace

// Writes the entries in their order. Files are split into blocks that are read and deflated
// on all cores while the blocks before them are written; each file becomes one raw entry
// with the CRC and size of its blocks.
bool CZipper::WriteEntries(const std::vector<ZipPlanEntry>& plan) {
  zipFile zip = Handle(m_Zip);
  FirstFailure failure;
  uLong entryCrc = 0;
  BufferPool buffers;
  WorkPlanner planner(plan, m_StopRequested, buffers, failure);

  // Serial, in order: the next folder entry or file block.
  auto plan_work = [&](tbb::flow_control& control) { return planner.Next(control); };
  // In parallel: read and deflate a block.
  auto deflate_work = [](std::shared_ptr<ZipWork> work) {
    if (work && !work->entry->folder) work->ok = DeflateBlock(*work);
    return work;
  };
  // Serial, in order: write what was deflated.
  auto write_work = [&](std::shared_ptr<ZipWork> work) {
    if (!work || failure.Happened()) return;
    int error = 0;
    if (!WriteWork(zip, *work, entryCrc, error)) failure.Record(error);
    buffers.Give(std::move(work->deflated));
  };

  try {
    const size_t tokens = 2 * static_cast<size_t>(std::max(1, tbb::info::default_concurrency()));
    tbb::parallel_pipeline(
        tokens, tbb::make_filter<void, std::shared_ptr<ZipWork>>(tbb::filter_mode::serial_in_order, plan_work) &
                    tbb::make_filter<std::shared_ptr<ZipWork>, std::shared_ptr<ZipWork>>(tbb::filter_mode::parallel,
                                                                                        deflate_work) &
                    tbb::make_filter<std::shared_ptr<ZipWork>, void>(tbb::filter_mode::serial_in_order, write_work));
  } catch (const std::exception&) {
    failure.Record(0);
  }
  m_Error = failure.Error();
  return !failure.Happened();
}

std::wstring CleanZipCaption(const std::wstring& caption) {
  std::wstring cleaned;
  for (wchar_t c : caption) cleaned.push_back(IsCaptionForbidden(c) ? L'-' : c);
  cleaned = TrimWhite(cleaned);
  // A name that starts with "." is one that file managers and ls do not show.
  for (wchar_t& c : cleaned) {
    if (c != L'.') break;
    c = L'-';
  }
  return CutToUtf8Length(cleaned, 200);
}

namespace {

const wchar_t* const kNotCreated = L"The zip file could not be created";

// The message and, on a line of its own, the system's reason when a system call failed:
// the user needs it to know what to mend.
std::wstring WithReason(std::wstring message, int error) {
  if (error != 0) message += L"\n" + SystemErrorText(error);
  return message;
}

// The archive cannot be placed in the Downloads folder (read-only, full, or every name taken).
std::wstring NotSavedMessage(const std::wstring& downloads, int error) {
  const std::wstring folder = downloads.empty() ? GetCurrentFolder() : downloads;
  return WithReason(L"The zip file could not be saved in the folder " + folder, error);
}

}  // namespace

bool CreateSeriesZip(const std::wstring& exportFolder, const std::wstring& downloadsFolder,
                     const std::vector<ExportedSeriesFolder>& folders, const std::wstring& caption,
                     std::wstring& zipPath, std::wstring& message, const std::function<bool()>& stopRequested) {
  zipPath.clear();
  message.clear();
  if (folders.empty()) {
    message = TranslateText(L"Nothing to do");
    return false;
  }
  const std::wstring exportParent = WithoutTrailingSlash(exportFolder);
  if (exportParent.empty()) {
    message = kNotCreated;
    return false;
  }
  // Built in the Downloads folder itself under a hidden name: the temporary file system
  // need not hold the archive beside the export, and the final name is a rename away.
  const std::wstring downloads = WithTrailingSlash(downloadsFolder);
  const std::wstring temporaryZip = MakeHiddenTemporaryFile(downloads);
  if (temporaryZip.empty()) {
    message = NotSavedMessage(downloads, errno);
    return false;
  }
  const std::string temporary = Native(temporaryZip);
  const size_t slash = exportParent.rfind(L'/');
  const std::wstring baseFolder = slash == std::wstring::npos ? GetCurrentFolder() : exportParent.substr(0, slash + 1);
  // The archive is made durable before it gets its final name, so a crash cannot leave a
  // partial file there.
  int error = 0;
  if (!BuildArchive(temporaryZip, baseFolder, folders, stopRequested, error) ||
      !Succeeds([&] { return SyncFile(temporary); }, error)) {
    unlink(temporary.c_str());
    message = WithReason(kNotCreated, error);
    return false;
  }
  const std::wstring cleaned = CleanZipCaption(caption);
  for (int n = 0; n < kMaximumNameTries; ++n) {
    const std::wstring candidate = downloads + CandidateName(cleaned, n);
    const std::wstring target = candidate + L".zip";
    if (PathExists(candidate) || PathExists(target)) continue;
    const MoveResult result = PlaceWithoutReplacing(temporary, Native(target));
    if (result == MoveResult::NameTaken) continue;  // taken since the test
    if (result == MoveResult::Moved) {
      zipPath = target;
      return true;
    }
    error = errno;  // as the failed rename or link left it
    break;
  }
  unlink(temporary.c_str());
  message = NotSavedMessage(downloads, error);
  return false;
}
