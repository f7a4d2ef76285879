#pragma once
// The application object: start-up (settings, launch URL, download, default viewer), the
// main window, and the orderly stop of the download at the end.
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class CTessavoDlg;

class CTessavoApp {
public:
  CTessavoApp();
  ~CTessavoApp();

  // Runs the whole program up to the closing of the main window. Always false: nothing is
  // left to run after the window has closed but ExitInstance.
  bool InitInstance(const QStringList& arguments);
  // Stops a download that still runs and frees what it leaves; the exit code.
  int ExitInstance();

  // Made by InitInstance once the QApplication exists (widgets cannot be static objects);
  // main destroys it after ExitInstance.
  std::unique_ptr<CTessavoDlg> m_pMainDlg;
};

extern CTessavoApp theApp;

// The command line's first argument that is not an option (does not begin with "-"); empty
// when there is none. arguments[0] is the program.
std::wstring FirstNonOptionArgument(const QStringList& arguments);
// Starts the download when the launch URL has the vederar scheme; true when it started.
bool StartDownloadFromLaunchUrl(const std::wstring& launchUrl);
// When "Default Viewer" is empty: the first candidate that exists becomes it. Nothing is
// written when none exists.
void CompleteDefaultViewer(const std::vector<std::wstring>& candidates);
