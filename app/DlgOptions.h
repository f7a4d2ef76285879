#pragma once
// The Options dialog: what happens after a download, and the viewer program for the zip.
#include <string>

#include "app/TemplateDialog.h"

class QLineEdit;

constexpr int kIdCloseAfterDownloading = 1078;
constexpr int kIdOpenZip = 1079;
constexpr int kIdViewerPath = 1080;
constexpr int kIdSelectApplication = 1081;
constexpr int kIdClearApplication = 1082;

class CDlgOptions : public TemplateDialog {
  Q_OBJECT
public:
  explicit CDlgOptions(QWidget* parent = nullptr);

  bool m_CloseAfterDownloading = false;
  bool m_OpenZip = false;
  std::wstring m_ViewerPath;
  QLineEdit* m_ViewerEdit = nullptr;

  void OnCheckChanged();
  void OnSelectApplication();
  void OnClearApplication();
  void OnOK();
  void OnCancel();

  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

protected:
  bool OnInitDialog() override;

private:
  // Members to controls (false) or controls to members (true).
  void UpdateData(bool fromControls);
};
