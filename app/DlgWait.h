#pragma once
// The modeless "Please Wait..." window shown while the export runs.
#include <string>

#include "app/DialogEx.h"

constexpr int kIdWaitMessage = 1004;

class CDlgWait : public MCDialogEx {
  Q_OBJECT
public:
  explicit CDlgWait(QWidget* parent = nullptr);

  std::wstring m_Message;

  // Escape does not take the window away: the export that shows it also closes it.
  void reject() override {}

protected:
  bool OnInitDialog() override;
};
