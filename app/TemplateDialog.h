#pragma once
// A dialog made from its template: the controls are placed when the object is built, and
// OnInitDialog runs once, just before the window is first shown (modal or not).
#include <QDialog>

#include "app/DialogTemplate.h"

class TemplateDialog : public QDialog {
  Q_OBJECT
public:
  TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent);

  int TemplateId() const { return m_TemplateId; }
  DialogBaseUnits BaseUnits() const { return m_BaseUnits; }
  template <typename T = QWidget>
  T* Control(int id) const { return FindControl<T>(this, id); }
  bool IsInitialized() const { return m_Initialized; }

protected:
  virtual bool OnInitDialog() { return true; }
  void showEvent(QShowEvent* event) override;

private:
  int m_TemplateId;
  DialogBaseUnits m_BaseUnits;
  bool m_Initialized = false;
};
