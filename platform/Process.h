#pragma once
// Starting other programs: the zip viewer and the document opener. No shell is involved, so
// no character of a path or argument has a meaning of its own.
#include <string>
#include <vector>

// Starts the program (a path; not looked up in PATH) with exactly one argument, in a session
// of its own and detached: it is never waited for and leaves no zombie. True when the program
// was started (its exec succeeded).
bool StartProgram(const std::wstring& program, const std::wstring& argument);

// Opens a document (for example "User Guide.pdf") with the desktop's opener, xdg-open.
bool OpenDocument(const std::wstring& path);

// The first executable file of that name in the folders of $PATH; empty when there is none.
std::wstring FindProgramOnPath(const std::wstring& name);

// The viewer programs that "Default Viewer" is filled from when it is empty, in the order
// they are tried: <root>/Nerovalis/<product>/<product>.
std::vector<std::wstring> DefaultViewerCandidates(const std::wstring& root = L"/opt");
// The first candidate that exists as a file; empty when none does.
std::wstring FindDefaultViewer(const std::wstring& root = L"/opt");
