#pragma once
// Starting other programs: the zip viewer and the document opener. No shell is involved, so
// no character of a path or argument has a meaning of its own.
#include <string>
#include <vector>

// Starts the program (a path; not looked up in PATH) with exactly one argument, in a session
// of its own and detached: it is never waited for and leaves no zombie. True when the program
// was started (its exec succeeded).
bool StartProgram(const std::wstring& program, const std::wstring& argument);

// Starts the program as StartProgram does and watches it: the result is a descriptor
// (close-on-exec) that becomes readable once the program has ended, then to be read with
// FinishWatch; -1 when the program could not be started. A program that runs on, as the
// opener of a document may until its viewer closes, is never waited for.
int StartWatchedProgram(const std::wstring& program, const std::wstring& argument);
// The exit status of a watched program whose descriptor is readable (128 plus the signal
// that ended it); false when the watch ended without one. Closes the descriptor.
bool FinishWatch(int watch, int& exitStatus);
// Stops watching before the program has ended: closes the descriptor; the program runs on.
void AbandonWatch(int watch);

// Opens a document (for example "User Guide.pdf") with the desktop's opener, xdg-open,
// watched (StartWatchedProgram): its exit status tells whether a program opened it (3: none
// opens such documents; 2: the document is missing). -1 without xdg-open.
int OpenDocument(const std::wstring& path);

// A regular file (links followed) that this user may execute.
bool IsExecutableFile(const std::wstring& path);

// The first executable file of that name in the folders of $PATH; empty when there is none.
std::wstring FindProgramOnPath(const std::wstring& name);

// The viewer programs that "Default Viewer" is filled from when it is empty, in the order
// they are tried: <root>/Nerovalis/<product>/<product>.
std::vector<std::wstring> DefaultViewerCandidates(const std::wstring& root = L"/opt");
// The first candidate that exists as a file; empty when none does.
std::wstring FindDefaultViewer(const std::wstring& root = L"/opt");
