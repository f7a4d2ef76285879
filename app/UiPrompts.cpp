#include "app/UiPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

void ShowMessageBox(QWidget* parent, const std::wstring& text, MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                  QStringLiteral("Tessavo"), QString::fromStdWString(text), QMessageBox::Ok, parent);
  box.exec();
}

// Only programs are offered: the list shows folders and files the user may execute, and a
// typed name that is not an executable file counts as cancelled.
std::optional<std::wstring> ChooseApplicationFile(QWidget* parent, const std::wstring& initialPath) {
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral("Application Files (*)"));
  dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
  if (!initialPath.empty()) dialog.selectFile(QString::fromStdWString(initialPath));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QFileInfo chosen(dialog.selectedFiles().front());
  if (!chosen.isFile() || !chosen.isExecutable()) return std::nullopt;
  return chosen.absoluteFilePath().toStdWString();
}

}  // namespace

UiPrompts DefaultUiPrompts() { return {ShowMessageBox, ChooseApplicationFile}; }

UiPrompts g_UiPrompts = DefaultUiPrompts();

void ShowMessage(QWidget* parent, const std::wstring& text, MessageIcon icon) {
  if (g_UiPrompts.showMessage) g_UiPrompts.showMessage(parent, text, icon);
}
