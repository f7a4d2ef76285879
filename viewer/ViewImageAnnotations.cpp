#include <QPainter>
#include <algorithm>

#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "viewer/ImageAnnotations.h"
#include "viewer/ViewImage.h"

namespace {

QRect ToQRect(const PixelRect& rect) { return QRect(rect.left, rect.top, rect.Width(), rect.Height()); }

}  // namespace

void CViewImage::DrawCellAnnotations(QPainter& painter, const PixelRect& source, const PixelRect& destination,
                                     uint64_t frame, size_t cell) {
  (void)source;
  if (!m_Series) return;
  uint32_t frameInImage = 0;
  CDicomFile* image = m_Series->GetImageByFrame(frame, frameInImage);
  if (!image) return;
  int32_t windowCenter = 0, windowWidth = 0;
  AnnotationWindow(*image, frameInImage, windowCenter, windowWidth);
  const QRect textBox(destination.left + 2, destination.top + 2, destination.Width() - 4, destination.Height() - 4);
  const double zoom =
      cell < m_Layout.m_Cells.size() ? std::min(m_Layout.m_Cells[cell].m_ZoomX, m_Layout.m_Cells[cell].m_ZoomY) : 1.0;
  DrawImageAnnotations(painter, frame, frameInImage, image, windowCenter, windowWidth, textBox, zoom, GetCellZoom(cell),
                       m_FontIncrement);
}

void CViewImage::DrawScaleRuler(QPainter& painter, uint64_t frame, size_t cell) {
  if (!m_Series || cell >= m_Layout.m_Cells.size()) return;
  uint32_t frameInImage = 0;
  CDicomFile* image = m_Series->GetImageByFrame(frame, frameInImage);
  if (!image) return;
  const MCImage* decoded = GetFrame(*image, frameInImage);
  if (!decoded || !decoded->GetBuffer()) return;
  const ImageCell& shown = m_Layout.m_Cells[cell];
  DrawCentimetreRuler(painter, ToQRect(shown.m_DestRect), std::min(shown.m_ZoomX, shown.m_ZoomY), *image, frameInImage,
                      decoded->GetBuffer()->m_Width, decoded->GetBuffer()->m_Height);
}
