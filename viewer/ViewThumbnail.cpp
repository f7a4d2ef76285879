#include "viewer/ViewThumbnail.h"

CViewThumbnail::CViewThumbnail(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

void CViewThumbnail::RecalcLayout() {}
