#pragma once
// The zip archive of the exported series: CZipper writes deflated entries through minizip,
// CreateSeriesZip names the archive and puts it into the Downloads folder.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// One series folder written by the export, handed to the zip step.
struct ExportedSeriesFolder {
  std::wstring m_Path;  // ends in "/"
};

// Entry names are the paths below the folder that holds the archive, with "/" separators
// (APPNOTE 4.4.17), marked as UTF-8 (general purpose bit 11); folder entries end in one "/".
// Entries carry Unix modes (0644 files, 0755 folders) and the DOS time of the file's
// modification time; a file too large for 32-bit sizes gets zip64 fields.
class CZipper {
 public:
  CZipper();
  virtual ~CZipper();
  CZipper(const CZipper&) = delete;
  CZipper& operator=(const CZipper&) = delete;

  // Creates the archive (replacing a file of that name; with the append flag, adds to an
  // existing one). An archive still open is closed first. True when the archive is open.
  bool Open(const std::wstring& path, int append = 0);
  // Adds the folder entry, then every file and folder below it whose name does not begin
  // with "." (in name order). A relative path is taken below the archive's folder. False when
  // no archive is open, the folder lies outside the archive's folder, cannot be read, or
  // anything below it could not be added completely.
  bool AddFolder(const std::wstring& path);
  // Adds one regular file, read whole; false when it cannot be read or written completely.
  bool AddFile(const std::wstring& path);
  // Finishes and closes the archive; true when it was written completely. No archive open:
  // true, nothing to do.
  bool Close();

  void* m_Zip;                // the minizip handle; null when no archive is open
  std::wstring m_BaseFolder;  // the folder of the archive, ending in "/"

 private:
  std::wstring m_ArchivePath;
  bool AddFolderAt(const std::wstring& path, int depth);
  bool EntryName(const std::wstring& path, bool folder, std::wstring& fullPath, std::string& name) const;

  std::vector<unsigned char> m_Buffer;
};

// minizip 1.1 rewrites "version made by" to 45 (MS-DOS) in the central directory of every
// entry that needs zip64 fields, so readers would ignore its Unix mode. This sets it back to
// Unix for each entry whose external attributes carry a Unix mode; true when the archive's
// central directory could be read (and written where needed).
bool RestoreUnixVersionMadeBy(const std::wstring& archive);

// The DOS date (high 16 bits) and time (low 16 bits) of a moment in local time, held within
// the range DOS times can show (1980-01-01 00:00:00 to 2107-12-31 23:59:58).
uint32_t DosDateTime(time_t moment);

// The caption with ^ \ / : < > * ? | the double quote, the space and control characters
// turned into "-", trimmed, and cut to at most 200 bytes of UTF-8 on a character boundary.
std::wstring CleanZipCaption(const std::wstring& caption);

// Packs the series folders into an archive built beside the temporary export folder and
// moves it into the Downloads folder under a name that is not taken: the cleaned caption
// (then "<caption>-01", "-02", ...), or "Zip0001", "Zip0002", ... without a caption. An empty
// Downloads folder means the current directory. On success the zip path is set; on failure
// there is a message, and neither the temporary zip nor anything under a final name is left.
bool CreateSeriesZip(const std::wstring& exportFolder, const std::wstring& downloadsFolder,
                     const std::vector<ExportedSeriesFolder>& folders, const std::wstring& caption,
                     std::wstring& zipPath, std::wstring& message);
