#include "viewer/ViewImage.h"

CViewImage::CViewImage(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
}

void CViewImage::LoadSeriesIntoView() {}
