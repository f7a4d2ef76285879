#pragma once
// The zip archive of the exported series: CZipper writes deflated entries through minizip,
// CreateSeriesZip names the archive and puts it into the Downloads folder.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// One series folder written by the export, handed to the zip step.
struct ExportedSeriesFolder {
  std::wstring m_Path;  // ends in "/"
};

// One entry the zipper is about to write: a folder or a file.
struct ZipPlanEntry {
  std::string name;       // the name in the archive
  std::wstring fullPath;  // the path on disk
  bool folder = false;
  time_t modified = 0;    // a folder's last change (a file's is read when it is opened)
};

// Entry names are the paths below the base folder (by default the folder that holds the
// archive), with "/" separators (APPNOTE 4.4.17), marked as UTF-8 (general purpose bit 11);
// folder entries end in one "/". Entries carry Unix modes (0644 files, 0755 folders) and the
// DOS time of the file's modification time; a file too large for 32-bit sizes gets zip64
// fields. Files are read and deflated in blocks on all cores (libdeflate, oneTBB) and written
// in order as raw entries; names, order, modes, times and zip64 fields are those of one entry
// after the other.
class CZipper {
 public:
  CZipper();
  virtual ~CZipper();
  CZipper(const CZipper&) = delete;
  CZipper& operator=(const CZipper&) = delete;

  // Creates the archive (replacing a file of that name; with the append flag, adds to an
  // existing one). Entry names are made relative to the base folder, the archive's own
  // folder when it is empty. An archive still open is closed first. True when the archive is
  // open.
  bool Open(const std::wstring& path, int append = 0, const std::wstring& baseFolder = std::wstring());
  // Adds the folder entry, then every file and folder below it whose name does not begin
  // with "." (in name order). A relative path is taken below the archive's folder. False when
  // no archive is open, the folder lies outside the archive's folder, cannot be read, or
  // anything below it could not be added completely.
  bool AddFolder(const std::wstring& path);
  // Adds one regular file; false when it cannot be read or written completely.
  bool AddFile(const std::wstring& path);
  // Finishes and closes the archive; true when it was written completely. No archive open:
  // true, nothing to do.
  bool Close();

  void* m_Zip;                // the minizip handle; null when no archive is open
  std::wstring m_BaseFolder;  // entry names are relative to it; ends in "/"
  // Why the last Open, AddFolder, AddFile or Close returned false: the errno of the system call
  // that failed (the first, when several did), 0 when none did (no archive open, a name outside
  // the base folder, a file that is not a regular one, a stop request).
  int m_Error = 0;
  // Looked at before every block; once it says true, adding stops and fails.
  std::function<bool()> m_StopRequested;

 private:
  std::wstring m_ArchivePath;
  bool PlanFolder(const std::wstring& path, int depth, std::vector<ZipPlanEntry>& plan) const;
  bool WriteEntries(const std::vector<ZipPlanEntry>& plan);
  bool EntryName(const std::wstring& path, bool folder, std::wstring& fullPath, std::string& name) const;
};

// Puts right what minizip 1.1 leaves in the central directory of an archive. It rewrites
// "version made by" to 45 (MS-DOS) for every entry that needs zip64 fields, so readers would
// ignore its Unix mode: set back to Unix for each entry whose external attributes carry a Unix
// mode. And it writes 0xFFFF as the entry count of 65,535 entries or more without the zip64
// end record that holds the count (it writes one only from 4 GiB on): one is added. True when
// the archive's central directory could be read (and written where needed); on false errno
// says why when a system call failed.
bool RepairCentralDirectory(const std::wstring& archive);

// The DOS date (high 16 bits) and time (low 16 bits) of a moment in local time, held within
// the range DOS times can show (1980-01-01 00:00:00 to 2107-12-31 23:59:58).
uint32_t DosDateTime(time_t moment);

// The caption with ^ \ / : < > * ? | the double quote, the space, the C0 and C1 controls and
// the Unicode format and direction controls (U+200B-U+200F, U+202A-U+202E, U+2060-U+206F,
// U+FEFF) turned into "-", trimmed, its leading dots turned into "-" as well (a name that starts
// with "." is hidden), and cut to at most 200 bytes of UTF-8 on a character boundary.
std::wstring CleanZipCaption(const std::wstring& caption);

// Packs the series folders (entries named from the export folder's name on, "ZipImport/...")
// into an archive built under a hidden name in the Downloads folder, then renamed to a name
// that is not taken: the cleaned caption (then "<caption>-01", "-02", ...), or "Zip0001",
// "Zip0002", ... without a caption. An empty Downloads folder means the current directory.
// On success the zip path is set; on failure (also when `stopRequested` says so) there is a
// message, and neither the hidden archive nor anything under a final name is left. The message
// is "The zip file could not be saved in the folder <Downloads>" when the archive cannot be
// placed there, "The zip file could not be created" when it cannot be built; a second line
// gives the system's reason when a system call failed ("No space left on device").
bool CreateSeriesZip(const std::wstring& exportFolder, const std::wstring& downloadsFolder,
                     const std::vector<ExportedSeriesFolder>& folders, const std::wstring& caption,
                     std::wstring& zipPath, std::wstring& message,
                     const std::function<bool()>& stopRequested = std::function<bool()>());
