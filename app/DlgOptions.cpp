/*
 * Runs the options dialog over three values in the Settings section: closing after downloading,
 * opening the downloaded zip, and the viewer path. OnInitDialog reads them into members, and
 * UpdateData copies members to controls (false) or controls to members (true). Clicking a check
 * box syncs the members at once. Select asks a chooser for a new path and Clear empties the path.
 * OK checks the path before writing all three values and accepting.
 */
#include "app/DlgOptions.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/UiPrompts.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Settings.h"

CDlgOptions::CDlgOptions(QWidget* parent) : TemplateDialog(OptionsDialogTemplate(), parent) {
  m_ViewerEdit = Control<QLineEdit>(kIdViewerPath);
  connect(Control<QPushButton>(1), &QPushButton::clicked, this, &CDlgOptions::OnOK);
  connect(Control<QCheckBox>(kIdCloseAfterDownloading), &QCheckBox::clicked, this, &CDlgOptions::OnCheckChanged);
  connect(Control<QCheckBox>(kIdOpenZip), &QCheckBox::clicked, this, &CDlgOptions::OnCheckChanged);
  connect(Control<QPushButton>(kIdSelectApplication), &QPushButton::clicked, this, &CDlgOptions::OnSelectApplication);
  connect(Control<QPushButton>(kIdClearApplication), &QPushButton::clicked, this, &CDlgOptions::OnClearApplication);
}

bool CDlgOptions::OnInitDialog() {
  m_OpenZip = GetProfileInt(L"Settings", L"Open Downloaded File", 0) != 0;
  // Never written, "Close Application" is what the export will do: close after launching
  // the viewer, stay open otherwise. Show that rather than a plain 0.
  m_CloseAfterDownloading = GetProfileInt(L"Settings", L"Close Application", m_OpenZip ? 1 : 0) != 0;
  m_ViewerPath = GetProfileString(L"Settings", L"Default Viewer", L"");
  UpdateData(false);
  return true;
}

void CDlgOptions::UpdateData(bool fromControls) {
  auto* close = Control<QCheckBox>(kIdCloseAfterDownloading);
  auto* open = Control<QCheckBox>(kIdOpenZip);
  if (fromControls) {
    m_CloseAfterDownloading = close->isChecked();
    m_OpenZip = open->isChecked();
    m_ViewerPath = m_ViewerEdit->text().toStdWString();
  } else {
    close->setChecked(m_CloseAfterDownloading);
    open->setChecked(m_OpenZip);
    m_ViewerEdit->setText(QString::fromStdWString(m_ViewerPath));
  }
}

void CDlgOptions::OnCheckChanged() { UpdateData(true); }

void CDlgOptions::OnSelectApplication() {
  // Controls are read first so the chooser starts from a path typed but not yet stored. When no
  // chooser is installed, nothing happens.
  UpdateData(true);
  if (!g_UiPrompts.chooseApplication) return;
  // A chosen path replaces the current one and is shown; no result leaves the path as it was.
  if (const auto chosen = g_UiPrompts.chooseApplication(this, m_ViewerPath)) {
    m_ViewerPath = *chosen;
    UpdateData(false);
  }
}

void CDlgOptions::OnClearApplication() {
  m_ViewerPath.clear();
  UpdateData(false);
}

void CDlgOptions::OnOK() {
  UpdateData(true);
  // A viewer that cannot run is refused here, not found out after the next download.
  const wchar_t* refusal = nullptr;
  // An empty path is allowed and skips both checks. Existence is tested first, so the message
  // names the first condition that fails.
  if (!m_ViewerPath.empty() && !FileExists(m_ViewerPath))
    refusal = L"The application is not accessible";
  else if (!m_ViewerPath.empty() && !IsExecutableFile(m_ViewerPath))
    refusal = L"The application is not an executable file";
  if (refusal) {
    ShowMessage(this, refusal, MessageIcon::Error);
    // Focus returns to the path with its text selected, and the dialog stays open.
    m_ViewerEdit->setFocus();
    m_ViewerEdit->selectAll();
    return;
  }
  // The values are written only after the path passes its checks, so a refused path saves nothing.
  WriteProfileInt(L"Settings", L"Close Application", m_CloseAfterDownloading ? 1 : 0);
  WriteProfileInt(L"Settings", L"Open Downloaded File", m_OpenZip ? 1 : 0);
  WriteProfileString(L"Settings", L"Default Viewer", m_ViewerPath);
  QDialog::accept();
}

void CDlgOptions::OnCancel() { QDialog::reject(); }
