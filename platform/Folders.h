#pragma once
// Folders and files of the user's session: home, configuration, Downloads, a private temporary
// folder, existence tests, recursive delete and the current directory. Paths are wide text
// with "/" separators (UTF-8 on disk); every folder path handed out here ends in "/".
#include <string>
#include <vector>

// $HOME, else the password database's home of the user; "/" when neither gives one.
std::wstring HomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else HomeFolder() + ".config/".
std::wstring ConfigHomeFolder();
// The Downloads folder: XDG_DOWNLOAD_DIR of ConfigHomeFolder() + "user-dirs.dirs" when that
// names an existing folder, else HomeFolder() + "Downloads/" when it exists, else HomeFolder().
std::wstring DownloadsFolder();
// The Desktop folder the same way: XDG_DESKTOP_DIR, else HomeFolder() + "Desktop/", else
// HomeFolder().
std::wstring DesktopFolder();

// The folder of temporary files: $TMPDIR when that is an absolute path, else /tmp; ends in "/".
std::wstring TemporaryFilesFolder();
// Makes a new folder of its own (mode 0700, mkdtemp) in TemporaryFilesFolder(), named
// "tessavo-<process id>-XXXXXX"; empty on failure. The caller removes it with
// DeleteFolderRecursive.
std::wstring MakePrivateTempFolder();
// Makes a new empty file (mode 0600) in the folder, hidden and named after this process:
// ".tessavo-<process id>-XXXXXX.part"; its path, empty on failure (errno then says why). The
// caller renames or removes it.
std::wstring MakeHiddenTemporaryFile(const std::wstring& folder);
// Removes what a run of the program that no longer runs left behind when it was killed: this
// user's "tessavo-<id>-XXXXXX" folders in TemporaryFilesFolder() and ".tessavo-<id>-XXXXXX.part"
// files in `downloadsFolder`, where no process <id> exists any more.
void RemoveLeftoversOfEndedRuns(const std::wstring& downloadsFolder);

// FileExists: a regular file (symbolic links followed). FolderExists: a folder (links
// followed). PathExists: any directory entry of that name, a dangling link included.
bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);
bool PathExists(const std::wstring& path);

// One level, mode 0777 less the umask; true when the folder exists afterwards.
bool CreateFolder(const std::wstring& path);
// Every missing level with the given mode; true when the folder exists afterwards.
bool CreateFolderPath(const std::wstring& path, unsigned mode);

// Deletes the folder with everything below it, read-only entries too (an empty path and "/"
// do nothing). A symbolic link inside
// the tree is removed itself, never followed; a path that is not a folder deletes nothing.
// The names in the open folder (the descriptor stays the caller's) without "." and "..", in
// the order the file system gives them; false when the listing failed part way.
bool ListFolderEntries(int folderFd, std::vector<std::string>& names);

// The current directory is not changed; failures are silent.
void DeleteFolderRecursive(const std::wstring& path);

// The names in the open folder (the descriptor stays the caller's) without "." and "..", in
// the order the file system gives them; false when the listing failed part way.
bool ListFolderEntries(int folderFd, std::vector<std::string>& names);

// The current directory ("/"-terminated; empty when it cannot be read) and its change.
std::wstring GetCurrentFolder();
bool SetCurrentFolder(const std::wstring& path);

// The path with one "/" at its end (an empty path stays empty).
std::wstring WithTrailingSlash(std::wstring path);
