#include "app/UiPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSortFilterProxyModel>

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::None: return QMessageBox::NoIcon;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

void ShowMessageBox(QWidget* parent, const std::wstring& text, MessageIcon icon) {
  QMessageBox box(BoxIcon(icon), QStringLiteral("Tessavo"), QString::fromStdWString(text), QMessageBox::Ok, parent);
  box.exec();
}

// Folders and the files the user may execute. QDir's permission flags cannot say this: the
// file model hides every entry that has a permission not asked for, so folders and files
// being readable, the list would stay empty.
class ProgramsAndFolders : public QSortFilterProxyModel {
public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files) return true;
    const QFileInfo entry = files->fileInfo(files->index(row, 0, parent));
    return entry.isDir() || entry.isExecutable();
  }
};

// Only programs are offered: the list shows folders and files the user may execute, and a
// typed name that is not an executable file counts as cancelled.
std::optional<std::wstring> ChooseApplicationFile(QWidget* parent, const std::wstring& initialPath) {
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral("Application Files (*)"));
  dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
  dialog.setProxyModel(new ProgramsAndFolders(&dialog));
  if (!initialPath.empty()) dialog.selectFile(QString::fromStdWString(initialPath));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QFileInfo chosen(dialog.selectedFiles().front());
  if (!chosen.isFile() || !chosen.isExecutable()) return std::nullopt;
  return chosen.absoluteFilePath().toStdWString();
}

// No default suffix: the name is taken as typed.
std::optional<std::wstring> ChooseTextFileToSave(QWidget* parent, const std::wstring& folder,
                                                 const std::wstring& fileName) {
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Text Files (*.txt)"));
  dialog.setDirectory(QString::fromStdWString(folder));
  dialog.selectFile(QString::fromStdWString(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdWString();
}

}  // namespace

UiPrompts DefaultUiPrompts() { return {ShowMessageBox, ChooseApplicationFile, ChooseTextFileToSave}; }

UiPrompts g_UiPrompts = DefaultUiPrompts();

void ShowMessage(QWidget* parent, const std::wstring& text, MessageIcon icon) {
  if (g_UiPrompts.showMessage) g_UiPrompts.showMessage(parent, text, icon);
}
