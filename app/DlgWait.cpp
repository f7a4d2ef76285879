/*
 * Builds the wait window from its template and shows m_Message in its label on first display.
 */
#include "app/DlgWait.h"

#include <QLabel>

CDlgWait::CDlgWait(QWidget* parent) : MCDialogEx(WaitDialogTemplate(), parent) {}

bool CDlgWait::OnInitDialog() {
  Control<QLabel>(kIdWaitMessage)->setText(QString::fromStdWString(m_Message));
  return MCDialogEx::OnInitDialog();
}
