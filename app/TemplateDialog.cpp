/*
 * Places the template's controls when the dialog is built, and runs OnInitDialog on the first show
 * only.
 */
#include "app/TemplateDialog.h"

TemplateDialog::TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_TemplateId(dialogTemplate.id) {
  m_BaseUnits = BuildDialogFromTemplate(this, dialogTemplate);
}

void TemplateDialog::showEvent(QShowEvent* event) {
  if (!m_Initialized) {
    // Set before the call, so a show caused inside OnInitDialog does not run it again.
    m_Initialized = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}
