#pragma once
// The base of the dialogs whose texts pass through the UI text lookup. With the caption band
// on, the template's caption moves into a coloured band across the top, the window grows by
// the band's 34 pixels and takes the application title.
#include "app/TemplateDialog.h"

class CButtonColor;

constexpr int kCaptionBandHeight = 34;
constexpr int kCaptionBandId = 1001;

class MCDialogEx : public TemplateDialog {
  Q_OBJECT
public:
  MCDialogEx(const DialogTemplate& dialogTemplate, QWidget* parent);

  bool m_CaptionBandOn = false;  // set before the window is first shown
  CButtonColor* m_CaptionBand = nullptr;

  // Replaces the window's text and its children's texts (and combo box items) by their
  // display texts.
  static void TranslateControls(QWidget* window);

protected:
  bool OnInitDialog() override;
};
