#pragma once
// Folders and files of the user's session: home, configuration, Downloads, a private temporary
// folder, existence tests, recursive delete and the current directory. Paths are wide text
// with "/" separators (UTF-8 on disk); every folder path handed out here ends in "/".
#include <string>

// $HOME, else the password database's home of the user; "/" when neither gives one.
std::wstring HomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else HomeFolder() + ".config/".
std::wstring ConfigHomeFolder();
// FileExists: a regular file (symbolic links followed). FolderExists: a folder (links
// followed). PathExists: any directory entry of that name, a dangling link included.
bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);
bool PathExists(const std::wstring& path);

// One level, mode 0777 less the umask; true when the folder exists afterwards.
bool CreateFolder(const std::wstring& path);
// Every missing level with the given mode; true when the folder exists afterwards.
bool CreateFolderPath(const std::wstring& path, unsigned mode);

// The path with one "/" at its end (an empty path stays empty).
std::wstring WithTrailingSlash(std::wstring path);
