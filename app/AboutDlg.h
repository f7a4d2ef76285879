/*
 * Declares the About dialog class and the ids of the controls it looks up in its template. The
 * three pointers stay null until the constructor takes them from those controls.
 */
#pragma once
// The About dialog: product, version, copyright, credits and the project's addresses.
#include "app/TemplateDialog.h"

class MCEditDisabled;
class QLabel;

constexpr int kIdBitness = 1077;
constexpr int kIdCredits = 1901;
constexpr int kIdWebLink = 300;
constexpr int kIdMailLink = 301;

extern const wchar_t* const kProjectWebAddress;
extern const wchar_t* const kProjectMailAddress;

class CAboutDlg : public TemplateDialog {
  Q_OBJECT
public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  MCEditDisabled* m_Credits = nullptr;
  QLabel* m_WebLink = nullptr;
  QLabel* m_MailLink = nullptr;

protected:
  bool OnInitDialog() override;
};
