#pragma once
// The program's message boxes and its file choosers, in one place so that tests can answer
// them without a window that waits for a click.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

enum class MessageIcon { None, Error, Information };

struct UiPrompts {
  // A message box with an OK button.
  std::function<void(QWidget* parent, const std::wstring& text, MessageIcon icon)> showMessage;
  // An open-file dialog for a program; the chosen path, or nothing when cancelled.
  std::function<std::optional<std::wstring>(QWidget* parent, const std::wstring& initialPath)> chooseApplication;
  // A save-file dialog for a text file, opened in the folder with the suggested file name and
  // asking before it replaces a file; the chosen path, or nothing when cancelled.
  std::function<std::optional<std::wstring>(QWidget* parent, const std::wstring& folder, const std::wstring& fileName)>
      chooseTextFileToSave;
};

// The real ones: QMessageBox and QFileDialog.
UiPrompts DefaultUiPrompts();
extern UiPrompts g_UiPrompts;

void ShowMessage(QWidget* parent, const std::wstring& text, MessageIcon icon);
