#pragma once
// The program's message boxes and its file chooser, in one place so that tests can answer
// them without a window that waits for a click.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

enum class MessageIcon { Error, Information };

struct UiPrompts {
  // A message box with an OK button.
  std::function<void(QWidget* parent, const std::wstring& text, MessageIcon icon)> showMessage;
  // An open-file dialog for a program; the chosen path, or nothing when cancelled.
  std::function<std::optional<std::wstring>(QWidget* parent, const std::wstring& initialPath)> chooseApplication;
};

// The real ones: QMessageBox and QFileDialog.
UiPrompts DefaultUiPrompts();
extern UiPrompts g_UiPrompts;

void ShowMessage(QWidget* parent, const std::wstring& text, MessageIcon icon);
